/*
 * Pins how config::central_base_url() picks its address: the VTX_CENTRAL_URL variable first, then
 * central_url in config.json, then the production address. The cases write config.json as raw
 * bytes into the fixture's temporary home, call the function, and compare the result, the file's
 * bytes afterwards and the log text. The file is read anew on a later call, so a case can replace
 * it and ask again. File bytes are compared because a UTF-16 file and a retired address cause a
 * rewrite, while the other inputs checked must stay as they were.
 */
#include "config/central_url.hpp"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "config/paths.hpp"
#include "support/bounded_call.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;

using test::slurp;

using test::put;

// Puts a zero high byte after each character, which is right for ASCII input: "{" becomes 7B 00.
std::string utf16le(std::string_view ascii, bool bom) {
    std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Each case gets its own data folder and log file, so the warnings can be read back.
class CentralConfig : public ::testing::Test {
  protected:
    // home_ is constructed before SetUp runs, so logs_dir() already points into the temporary
    // folder that log_text() reads.
    void SetUp() override { log::init_logging(config::logs_dir()); }
    [[nodiscard]] fs::path config() const { return home_.data() / "config.json"; }
    [[nodiscard]] std::string log_text() const { return slurp(home_.data() / "logs" / "vantorix.log"); }
    [[nodiscard]] static std::string production() { return config::central_urls().production; }

    test::TempHome home_;
};

TEST_F(CentralConfig, EnvironmentComesFirstAndIsTrimmed) {
    // UTF-16 is chosen on purpose: reading this file would rewrite it as UTF-8, so unchanged bytes
    // show that the variable kept it from being opened for its value.
    put(config(), utf16le(R"({"central_url":"https://other.example"})", true));
    const std::string before = slurp(config());
    {
        EnvVar env("VTX_CENTRAL_URL", "  https://central.test//  ");
        EXPECT_EQ(config::central_base_url(), "https://central.test");
    }
    EXPECT_EQ(slurp(config()), before);  // neither read nor rewritten
    {
        // Slashes alone are not blank. They are all stripped and the result is the empty string,
        // with no move on to config.json.
        EnvVar env("VTX_CENTRAL_URL", "///");
        EXPECT_EQ(config::central_base_url(), "");
    }
    {
        EnvVar env("VTX_CENTRAL_URL", " \t ");  // blank counts as absent: config.json applies
        EXPECT_EQ(config::central_base_url(), "https://other.example");
    }
}

TEST_F(CentralConfig, PlainHttpOnlyForLoopback) {
    {
        EnvVar env("VTX_CENTRAL_URL", "http://127.0.0.1:8200/");
        EXPECT_EQ(config::central_base_url(), "http://127.0.0.1:8200");
    }
    {
        EnvVar env("VTX_CENTRAL_URL", "http://localhost:8200");
        EXPECT_EQ(config::central_base_url(), "http://localhost:8200");
    }
    // Gives the refused variable below a fallback that differs from production, so the result
    // shows which source was used.
    put(config(), R"({"central_url": "https://from-config.example"})");
    {
        EnvVar env("VTX_CENTRAL_URL", "http://central.example.net");
        EXPECT_EQ(config::central_base_url(), "https://from-config.example");
    }
    put(config(), R"({"central_url": "HTTP://127.0.0.1.evil.net/"})");
    EXPECT_EQ(config::central_base_url(), production());
    EXPECT_NE(log_text().find("VTX_CENTRAL_URL ignorado"), std::string::npos);
    EXPECT_NE(log_text().find("config.json ignorado"), std::string::npos);
}

TEST_F(CentralConfig, ValuesThatFallBackSilently) {
    EXPECT_EQ(config::central_base_url(), production());  // no file
    // Each text is valid JSON without a usable address: a number, null, a blank, an array at the
    // top, and an object lacking the member. That counts as not configured, so no warning is due,
    // unlike a malformed document.
    for (std::string_view text :
         {R"({"central_url": 5})", R"({"central_url": null})", R"({"central_url": "  "})",
          R"(["https://x.example"])", R"({"other": 1})"}) {
        put(config(), text);
        EXPECT_EQ(config::central_base_url(), production()) << text;
    }
    EXPECT_EQ(log_text().find("WARN "), std::string::npos);
}

TEST_F(CentralConfig, AddressesAndEncodings) {
    put(config(), R"({"central_url": "https://central.example///"})");
    EXPECT_EQ(config::central_base_url(), "https://central.example");
    // Trimming applies to the returned value; the file keeps its three slashes.
    EXPECT_EQ(slurp(config()), R"({"central_url": "https://central.example///"})");

    const std::string bom_file = "\xEF\xBB\xBF{\"central_url\": \"https://bom.example\"}";
    put(config(), bom_file);
    EXPECT_EQ(config::central_base_url(), "https://bom.example");
    EXPECT_EQ(slurp(config()), bom_file);  // keeps its marker

    // UTF-16 must be recognised with and without its byte order mark.
    for (bool bom : {true, false}) {
        put(config(), utf16le(R"( {"central_url":"https://wide.example"} )", bom));
        EXPECT_EQ(config::central_base_url(), "https://wide.example");
        // The rewrite drops the blanks around the object and ends with a newline. The next call
        // then reads this UTF-8 text and must give the same address.
        EXPECT_EQ(slurp(config()), "{\"central_url\":\"https://wide.example\"}\n");
        EXPECT_EQ(config::central_base_url(), "https://wide.example");
    }
    EXPECT_NE(log_text().find("config.json regravado em UTF-8 (era UTF-16)"), std::string::npos);
}

TEST_F(CentralConfig, UnreadableFilesWarnAndUseProduction) {
    // In UTF-8, E3 opens a three-byte sequence, and the "o" after it cannot continue one, so the
    // bytes fail as text before any JSON is parsed.
    put(config(), "{\"central_url\": \"https://s\xE3o.example\"}");  // Latin-1
    EXPECT_EQ(config::central_base_url(), production());
    EXPECT_NE(log_text().find("Falha ao ler config.json (Encoding invalido em " + config().string() +
                              " (use UTF-8)) — usando Central de producao"),
              std::string::npos);

    // The same reader as every other file: a member given twice or trailing text is no document.
    for (std::string_view text :
         {R"()", R"({"central_url": "https://a.example"} x)",
          R"({"central_url": "https://a.example", "central_url": "https://b.example"})"}) {
        // Starts the log over for each text; otherwise the warning left by the previous one would
        // satisfy the search.
        log::init_logging(config::logs_dir());
        put(config(), text);
        EXPECT_EQ(config::central_base_url(), production()) << text;
        EXPECT_NE(
            log_text().find("config.json invalido em " + config().string() + " — usando Central de producao"),
            std::string::npos)
            << text;
    }
}

TEST_F(CentralConfig, FifoOrDeviceAsConfigWarnsWithoutHanging) {
    const std::string warning = "Falha ao ler config.json (Ler " + config().string() +
                                ": not a regular file) — usando Central de producao";
    ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so the call runs under a
    // time limit and an empty result means it did not return.
    auto from_fifo = test::call_within([] { return config::central_base_url(); });
    ASSERT_TRUE(from_fifo) << "a FIFO as config.json hung";
    EXPECT_EQ(*from_fifo, production());
    EXPECT_NE(log_text().find(warning), std::string::npos) << log_text();
    EXPECT_EQ(fs::symlink_status(config()).type(), fs::file_type::fifo);

    fs::remove(config());
    // /dev/zero has no end, so reading it whole would not finish. The link is followed when the
    // file type is checked, hence the same warning.
    fs::create_symlink("/dev/zero", config());
    log::init_logging(config::logs_dir());  // a fresh log, so the warning is this case's
    auto from_zero = test::call_within([] { return config::central_base_url(); });
    ASSERT_TRUE(from_zero) << "/dev/zero as config.json did not return";
    EXPECT_EQ(*from_zero, production());
    EXPECT_NE(log_text().find(warning), std::string::npos) << log_text();
}

TEST_F(CentralConfig, RetiredAddressIsMigrated) {
    // The blanks around the address show that it is trimmed before being compared with the retired
    // one. The unsorted members, nested ones included, make the order of the rewrite visible.
    put(config(), std::string(R"({"zeta": [1, {"b": 2, "a": 1}], "central_url": "  )") +
                      std::string(config::kRetiredCentralUrl) + R"(  ", "alpha": true})");
    EXPECT_EQ(config::central_base_url(), production());
    // Migration changes central_url and keeps the other members, sorted by name at both levels:
    // {"b": 2, "a": 1} comes out as a, then b.
    EXPECT_EQ(slurp(config()),
              "{\n  \"alpha\": true,\n  \"central_url\": \"" + production() +
                  "\",\n  \"zeta\": [\n    1,\n    {\n      \"a\": 1,\n      \"b\": 2\n    }\n  ]\n}\n");
    EXPECT_NE(log_text().find("Central legada migrada para " + production()), std::string::npos);

    // With a slash after it the value is not the retired address; as plain http to another host it
    // is still not used.
    put(config(), std::string(R"({"central_url": ")") + std::string(config::kRetiredCentralUrl) + R"(/"})");
    EXPECT_EQ(config::central_base_url(), production());
    EXPECT_EQ(slurp(config()).find(production()), std::string::npos);
}

}  // namespace
}  // namespace vtx
