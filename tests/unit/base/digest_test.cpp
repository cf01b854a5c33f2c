/*
 * Checks the digest functions against published answers, against each other and on files. The
 * one-shot digest() is compared with fixed hex strings first, and the later tests then use it as
 * the reference for Hasher fed in pieces and for hash_file. File contents are written with
 * atomic_file into a scratch folder, and failures are compared by their rendered system error
 * text.
 */
#include "base/digest.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::digest {
namespace {

struct Vector {
    Algorithm algorithm;
    std::string input;
    std::string hex;
};

TEST(Digest, KnownAnswers) {
    // A million bytes span many hash blocks, so this row covers the compression loop and the
    // length padding, which the short inputs barely touch.
    const std::string million_a(1'000'000, 'a');
    const Vector vectors[] = {
        {Algorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Algorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Algorithm::sha1, "The quick brown fox jumps over the lazy dog",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {Algorithm::sha1, million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {Algorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Algorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Algorithm::sha256, million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Algorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {Algorithm::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        // The offline player id is derived from this digest.
        {Algorithm::md5, "Player", "636da1d35e805b00eae0fcd8333f9234"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.hex);
        Digest d = digest(v.algorithm, v.input);
        EXPECT_EQ(d.hex(), v.hex);
        // The raw digest length must agree with digest_size(), apart from the hex text being
        // right.
        EXPECT_EQ(d.bytes.size(), digest_size(v.algorithm));
    }
    EXPECT_EQ(md5_hex("Player"), "636da1d35e805b00eae0fcd8333f9234");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HasherInPiecesMatchesOneShotAndRestartsAfterFinish) {
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>(i * 7 % 256);
    for (Algorithm a : {Algorithm::sha1, Algorithm::sha256, Algorithm::md5}) {
        Hasher h(a);
        std::size_t pos = 0;
        // The pieces grow as 1, 4, 13, 40, 121, 364, 1093 and 3280 bytes, 4916 in all, and min()
        // cuts the ninth to the last 84. Pieces thus fall both below and above the 64-byte block
        // of these hashes, and start at uneven offsets.
        for (std::size_t step = 1; pos < data.size(); step = step * 3 + 1) {
            std::size_t n = std::min(step, data.size() - pos);
            h.update(std::as_bytes(std::span(data.data() + pos, n)));
            pos += n;
        }
        EXPECT_EQ(h.finish(), digest(a, data));
        // After finish the hasher is fresh again.
        h.update(std::string_view("abc"));
        EXPECT_EQ(h.finish_hex(), digest(a, "abc").hex());
    }
}

TEST(Digest, HashFileAcrossBlockBoundariesAndErrors) {
    test::ScratchDir dir;
    // Three MiB plus 7 bytes: a reader using power-of-two blocks up to 1 MiB must end with a short
    // read, where stale buffer bytes would change the digest.
    std::string data(3 * (1 << 20) + 7, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 31) >> 3);
    ASSERT_TRUE(atomic_file::write_atomic(dir / "big.bin", data));
    ASSERT_TRUE(atomic_file::write_atomic(dir / "empty.bin", ""));

    auto big = hash_file(dir / "big.bin", Algorithm::sha1);
    ASSERT_TRUE(big) << big.error().render();
    EXPECT_EQ(*big, digest(Algorithm::sha1, data));
    // An empty file is a success with the digest of no bytes, not an error.
    auto empty = hash_file(dir / "empty.bin", Algorithm::sha256);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    auto missing = hash_file(dir / "missing.bin", Algorithm::sha1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "No such file or directory (os error 2)");
    // A folder must give an error too, rather than the digest of an empty input.
    auto folder = hash_file(dir.path(), Algorithm::md5);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().render(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vtx::digest
