#include "platform/embedded_files.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/brotli.hpp"

namespace vtx::platform {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

using Header = std::pair<std::string, std::string>;

const std::string kPngBytes = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;

// A small table in the embedded form: keys and Brotli data owned by the fixture.
class TestTable {
  public:
    TestTable& add(std::string key, std::string_view bytes) {
        return add_raw(std::move(key), test::brotli_compress(bytes, 5));
    }
    TestTable& add_raw(std::string key, std::string data) {
        keys_.push_back(std::move(key));
        data_.push_back(std::move(data));
        records_.push_back({keys_.back(), data_.back()});
        return *this;
    }
    [[nodiscard]] FileTable table() const { return FileTable(records_); }

  private:
    std::deque<std::string> keys_, data_;  // a deque keeps the views stable
    std::vector<EmbeddedFile> records_;
};

TEST(EmbeddedPaths, RequestPathAndKey) {
    struct Case {
        std::string_view uri, path, key;
    };
    const Case cases[] = {
        {"vtx://localhost", "index.html", "/index.html"},
        {"vtx://localhost/", "index.html", "/index.html"},
        {"vtx://localhost/console.html?packId=abc#top", "console.html", "/console.html"},
        {"vtx://localhost/x#frag?not-a-query", "x", "/x"},
        {"vtx://localhost/js/", "js", "/js"},
        {"vtx://localhost/js/core%2Ejs", "js/core.js", "/js/core.js"},
        {"vtx://localhost/js%2fcore.js", "js/core.js", "/js/core.js"},
        {"vtx://localhost/100%25%zz%4", "100%%zz%4", "/100%%zz%4"},
        {"/js/core.js?v=2", "js/core.js", "/js/core.js"},
        {"http://example.com/js/core.js", "index.html", "/index.html"},
        {"vtx://otherhost/js/core.js", "index.html", "/index.html"},
        {"vtx://localhost//js//./core.js", "/js//./core.js", "/js/core.js"},
        {"vtx://localhost/assets\\badges\\vip.svg", "assets\\badges\\vip.svg", "/assets/badges/vip.svg"},
        {"vtx://localhost/../secret", "../secret", "/../secret"},
        {"vtx://localhost/js/%2E%2E/%2E%2E/x", "js/../../x", "/js/../../x"},
        {"vtx://localhost/%FF.js", "\xEF\xBF\xBD.js", "/\xEF\xBF\xBD.js"},
        {"vtx://localhost/caf%C3%A9.png", "caf\xC3\xA9.png", "/caf\xC3\xA9.png"},
    };
    for (const Case& c : cases) {
        std::string path = asset_request_path(c.uri);
        EXPECT_EQ(path, c.path) << c.uri;
        EXPECT_EQ(asset_key(path), c.key) << c.uri;
    }
}

TEST(EmbeddedContentType, SignatureFirstThenExtension) {
    struct Case {
        std::string_view path;
        std::string bytes;
        std::string_view type;
    };
    const Case cases[] = {
        {"assets/logo.png", kPngBytes, "image/png"},
        {"logo.bin", kPngBytes, "image/png"},  // the signature wins over the extension
        {"photo", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        {"a.gif", "GIF89a\x01\0"s, "image/gif"},
        {"a.webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"a.wav", "RIFF\x10\0\0\0WAVEfmt "s, "audio/x-wav"},
        {"f.woff", "wOFF\0\1\0\0"s, "application/font-woff"},
        {"f.woff2", "wOF2\0\1\0\0"s, "application/font-woff"},
        {"f.ttf", "\0\1\0\0\0\x0f\0\x80"s, "application/font-sfnt"},
        {"f.otf", "OTTO\0\x0b\0\x80"s, "application/font-sfnt"},
        {"a.zip", "PK\x03\x04\x14\0"s, "application/zip"},
        {"a.gz", "\x1F\x8B\x08\0"s, "application/gzip"},
        {"a.mp3", "ID3\x03\0\0"s, "audio/mpeg"},
        {"a.ogg", "OggS\0\x02"s, "audio/ogg"},
        {"clip",
         "\0\0\0\x18"
         "ftypisom\0\0\0\0"s,
         "video/mp4"},
        {"a.pdf", "%PDF-1.7\n"s, "application/pdf"},
        // The path decides for text and for every SVG.
        {"assets/badges/vip.svg", kPngBytes, "image/svg+xml"},
        {"styles.css", "body{}", "text/css"},
        {"a.less", "@x: 1;", "text/css"},
        {"data.csv", "a,b", "text/csv"},
        {"js/core.js", "const a = 1;", "text/javascript"},
        {"vendor/emoji-init.mjs", "import x from 'y';", "text/javascript"},
        {"data.json", "{}", "application/json"},
        {"meta.jsonld", "{}", "application/ld+json"},
        {"favicon.ico", "not an icon", "image/vnd.microsoft.icon"},
        {"notes.txt", "hello", "text/plain"},
        {"blob.bin", "hello", "application/octet-stream"},
        {"index.html", "<!DOCTYPE html>", "text/html"},
        {"assets/grass_block.png", "<!DOCTYPE html>", "text/html"},
        {"LICENSE", "MIT", "text/html"},
        {"a.JS", "x", "text/html"},  // extensions match as written
        {"empty.png", "", "text/html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
}

class EmbeddedResolve : public ::testing::Test {
  protected:
    EmbeddedResolve() {
        files_.add("/index.html", "<!DOCTYPE html><title>Vantorix</title>")
            .add("/console.html", "<!DOCTYPE html><title>Console</title>")
            .add("/about.html", "<p>about</p>")
            .add("/docs/index.html", "<p>docs</p>")
            .add("/js/core.js", "const core = 1;")
            .add("/assets/logo.png", kPngBytes)
            .add("/assets/badges/vip.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
            .add_raw("/broken.js", "this is not a Brotli stream");
    }
    TestTable files_;
};

TEST_F(EmbeddedResolve, FallbacksTypesAndHeaders) {
    struct Case {
        std::string_view uri, key, type;
    };
    const Case cases[] = {
        {"vtx://localhost", "/index.html", "text/html"},
        {"vtx://localhost/", "/index.html", "text/html"},
        {"vtx://localhost/console.html?packId=survival", "/console.html", "text/html"},
        {"vtx://localhost/js/core.js", "/js/core.js", "text/javascript"},
        {"vtx://localhost/js/core%2ejs", "/js/core.js", "text/javascript"},
        {"vtx://localhost/assets/logo.png", "/assets/logo.png", "image/png"},
        {"vtx://localhost/assets/badges/vip.svg", "/assets/badges/vip.svg", "image/svg+xml"},
        {"vtx://localhost/about", "/about.html", "text/html"},
        {"vtx://localhost/docs/", "/docs/index.html", "text/html"},
        {"vtx://localhost/js/", "/index.html", "text/html"},
        {"vtx://localhost/assets/grass_block.png", "/index.html", "text/html"},
        {"vtx://localhost/../index.html", "/index.html", "text/html"},
        // A record that does not decompress counts as absent; the type still follows the path asked for.
        {"vtx://localhost/broken.js", "/index.html", "text/javascript"},
    };
    const FileTable table = files_.table();
    for (const Case& c : cases) {
        auto asset = resolve_asset(table, c.uri, "vtx://localhost", "default-src 'self'");
        ASSERT_TRUE(asset) << c.uri << ": " << asset.error().render();
        EXPECT_EQ(asset->key, c.key) << c.uri;
        EXPECT_EQ(asset->content_type, c.type) << c.uri;
        EXPECT_EQ(asset->bytes, table.read(c.key).value()) << c.uri;

        std::vector<std::pair<std::string, std::string>> headers{
            {"Access-Control-Allow-Origin", "vtx://localhost"}, {"Content-Type", std::string(c.type)}};
        // The policy goes with HTML files only, decided by the key served.
        if (c.key.ends_with(".html"))
            headers.emplace_back("Content-Security-Policy", "default-src 'self'");
        EXPECT_EQ(asset->headers, headers) << c.uri;
    }
}

TEST_F(EmbeddedResolve, OriginIsTheCallers) {
    auto asset = resolve_asset(files_.table(), "/js/core.js", "http://127.0.0.1:4123", "x");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->headers.front(), Header("Access-Control-Allow-Origin", "http://127.0.0.1:4123"));
}

TEST(EmbeddedResolveWithoutIndex, FailsNamingThePath) {
    TestTable files;
    files.add("/js/core.js", "x");
    auto asset = resolve_asset(files.table(), "vtx://localhost/nothing/here", "vtx://localhost", "p");
    ASSERT_FALSE(asset);
    EXPECT_EQ(asset.error().render(), "Asset `nothing/here` not found");
}

TEST(EmbeddedBrotli, RoundTripAndDamagedStreams) {
    // Highly compressible text needs many rounds of output growth; binary bytes check every value.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "linha " + std::to_string(i % 7) + " — ação\n";
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 131) & 0xFF);
    for (const std::string& original : {text, binary, std::string()}) {
        std::string packed = test::brotli_compress(original, 9);
        auto back = brotli_decompress(packed);
        ASSERT_TRUE(back) << back.error().render();
        EXPECT_EQ(*back, original);
    }

    std::string packed = test::brotli_compress(text, 5);
    EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2)));
    EXPECT_FALSE(brotli_decompress(packed + "extra"));
    EXPECT_FALSE(brotli_decompress("definitely not brotli"));
}

}  // namespace
}  // namespace vtx::platform
