// Brotli compression for the tests that build an embedded file table of their own.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <brotli/encode.h>

namespace vtx::test {

inline std::string brotli_compress(std::string_view bytes, int quality = BROTLI_DEFAULT_QUALITY) {
    // The bound is a few bytes short for the smallest inputs.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

}  // namespace vtx::test
