/*
 * Converts bytes to base64 text and back, in the standard and the URL alphabet. Encoding runs
 * through OpenSSL for the standard form, and the URL form is rewritten from that result. Decoding
 * is a single loop for both forms, steered by a reverse table and by whether padding may be
 * missing. Bad text comes back as an error, with no partial output.
 */
#include "base/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <openssl/evp.h>

namespace vtx::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> reverse_of(std::string_view alphabet) {
    std::array<std::int8_t, 256> table{};
    // Zero is a valid digit value ('A'), so -1 marks the bytes outside the alphabet.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = std::int8_t(i);
    return table;
}

constexpr auto kStandardReverse = reverse_of(kStandard);
constexpr auto kUrlReverse = reverse_of(kUrl);

std::string encode_standard(const unsigned char* data, std::size_t size) {
    // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
    std::string out(4 * ((size + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length; encode in chunks that are multiples of three bytes.
    constexpr std::size_t kChunk = 3 * (1 << 28);
    std::size_t written = 0;
    for (std::size_t pos = 0; pos < size; pos += kChunk) {
        std::size_t n = std::min(kChunk, size - pos);
        // EVP_EncodeBlock also writes a NUL after its output, which the next chunk overwrites or
        // which lands on the string's own terminator.
        written += static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(out.data()) + written, data + pos, static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

Result<std::string> decode_with(std::string_view text,
                                const std::array<std::int8_t, 256>& reverse,
                                bool padding_optional) {
    std::size_t body = text.size();
    std::size_t pad = 0;
    // At most two '=' are stripped; a third stays in the body and fails the table lookup.
    while (body > 0 && text[body - 1] == '=' && pad < 2) {
        --body;
        ++pad;
    }
    // Without padding, a remainder of 2 or 3 characters still yields 1 or 2 bytes, but a single
    // one holds just six bits.
    if (pad > 0 || !padding_optional) {
        if (text.size() % 4 != 0)
            return failf("invalid base64 length {}", text.size());
    } else if (body % 4 == 1) {
        return failf("invalid base64 length {}", text.size());
    }
    if (pad > 0 && body % 4 + pad != 4)
        return failf("invalid base64 padding at offset {}", body);

    std::string out;
    out.reserve(body / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < body; ++i) {
        std::int8_t v = reverse[static_cast<unsigned char>(text[i])];
        if (v < 0)
            return failf("invalid base64 character at offset {}", i);
        // For "TQ==", 19 and 16 give 1232 with 12 bits; shifting right by 4 yields 77, 'M', and
        // the 4 leftover bits are dropped.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string to_url(std::string standard) {
    while (!standard.empty() && standard.back() == '=')
        standard.pop_back();
    for (char& c : standard) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return standard;
}

}  // namespace

std::string encode(std::span<const std::byte> bytes) {
    return encode_standard(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
std::string encode(std::string_view bytes) {
    return encode_standard(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Result<std::string> decode(std::string_view text) {
    return decode_with(text, kStandardReverse, false);
}

std::string encode_url(std::span<const std::byte> bytes) {
    return to_url(encode(bytes));
}
std::string encode_url(std::string_view bytes) {
    return to_url(encode(bytes));
}

Result<std::string> decode_url(std::string_view text) {
    return decode_with(text, kUrlReverse, true);
}

}  // namespace vtx::base64
