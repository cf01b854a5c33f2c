/*
 * Finds the base address of the central API and remembers it with a fingerprint of the settings
 * that produced it. A lookup compares the current environment variable and a stat of config.json
 * with that fingerprint; on a mismatch it resolves again, trying the variable, then the file, then
 * the built-in address. Reading the file can also write it: UTF-16 text is saved again as UTF-8,
 * and a retired address is replaced. The fingerprint is therefore taken after resolving. A setting
 * that cannot be used falls through to the next source.
 */
#include "config/central_url.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/env.hpp"
#include "base/http.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"

namespace vtx::config {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kCentralUrlLog = "vantorix_lib::central::config";

// The built-in set of central addresses.
constexpr std::string_view kCentralUrlsJson = R"({
  "production": "https://central.vantorix.com.br",
  "dev": []
})";

// Returns a view into the caller's text, so that text must outlive the result. Every trailing
// slash goes: "host/api//" becomes "host/api".
std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// Turns the raw file into UTF-8. Byte order marks are tested first because they settle the
// encoding; only unmarked text is judged by its contents. An empty file gives empty text, not an
// error.
Result<std::string> decode_config(const std::string& bytes, const fs::path& path) {
    // Plain char may be signed, in which case byte 0xFE would read as -2 and never equal 0xFE; the
    // cast prevents that.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::string_view all(bytes);
    if (bytes.empty())
        return std::string();
    if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF)
        return text::utf16be_to_utf8(all.substr(2));
    if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE)
        return text::utf16le_to_utf8(all.substr(2));
    if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
        std::string_view rest = all.substr(3);
        if (!text::is_valid_utf8(rest)) {
            return failf("UTF-8 invalido em {}: invalid utf-8 sequence", path.string());
        }
        return std::string(rest);
    }
    // UTF-16 LE without a marker: ASCII text in it is also valid UTF-8 (full of NUL bytes), so
    // the zero pattern decides before a NUL-laden "UTF-8" reading is taken.
    const bool valid_utf8 = text::is_valid_utf8(all);
    // The bytes 7B 00 22 00, which are {" in UTF-16 LE, have zeros at indexes 1 and 3 and match.
    // Fewer than four bytes are never judged this way.
    const bool zero_pattern = bytes.size() >= 4 && b(1) == 0 && b(3) == 0;
    if (valid_utf8 && (!zero_pattern || all.find('\0') == std::string_view::npos)) {
        return bytes;
    }
    if (zero_pattern)
        return text::utf16le_to_utf8(all);
    return failf("Encoding invalido em {} (use UTF-8)", path.string());
}

// Uses the same marks and zero pattern as decode_config, so it picks out files that were decoded
// from UTF-16. A UTF-8 file with a byte order mark does not match and is left as it is on disk.
bool looks_utf16(const std::string& bytes) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF)))
        return true;
    return bytes.size() >= 4 && b(1) == 0 && b(3) == 0;
}

// The configured address from config.json, or nothing when the production address applies.
std::optional<std::string> configured_url() {
    const fs::path path = config::config_path();
    std::error_code ec;
    // A missing file and one whose existence cannot be determined both mean production, without a
    // warning.
    if (!fs::exists(path, ec) || ec)
        return std::nullopt;

    auto bytes = atomic_file::read_file(path);
    if (!bytes) {
        log::warn(kCentralUrlLog, "Falha ao ler config.json ({}) — usando Central de producao",
                  bytes.error().context(fmt::format("Ler {}", path.string())).render());
        return std::nullopt;
    }
    auto decoded = decode_config(*bytes, path);
    if (!decoded) {
        log::warn(kCentralUrlLog, "Falha ao ler config.json ({}) — usando Central de producao",
                  decoded.error().render());
        return std::nullopt;
    }

    // A file saved as UTF-16 is rewritten once as UTF-8, before it is parsed.
    if (auto again = atomic_file::read_file(path); again && looks_utf16(*again)) {
        // Only the copy on disk depends on this write. Parsing below uses the text already
        // decoded, so a failed rewrite does not change the answer.
        std::string rewritten(text::trim_unicode(*decoded));
        rewritten.push_back('\n');
        if (auto written = write_config_json(path, rewritten); written) {
            log::info(kCentralUrlLog, "config.json regravado em UTF-8 (era UTF-16)");
        } else {
            log::warn(kCentralUrlLog, "Falha ao regravar config.json em UTF-8: {}", written.error().render());
        }
    }

    // The strict reader, as for every other file: a member given twice makes the file invalid.
    auto parsed = json::parse(*decoded);
    if (!parsed) {
        log::warn(kCentralUrlLog, "config.json invalido em {} — usando Central de producao", path.string());
        return std::nullopt;
    }
    // nlohmann::json keeps members sorted by name, so a migrated file comes out in byte order.
    nlohmann::json document(std::move(*parsed));
    if (!document.is_object())
        return std::nullopt;
    auto it = document.find("central_url");
    // A missing or non-string member is not an error: it leaves the choice to production, without
    // a warning.
    if (it == document.end() || !it->is_string())
        return std::nullopt;
    std::string_view trimmed = text::trim_unicode(it->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;

    // Must come before the acceptance check below, which would refuse this plain http address with
    // a warning and never migrate it.
    if (trimmed == kRetiredCentralUrl) {
        const std::string& production = central_urls().production;
        // The view in trimmed points into the string replaced here, so it must not be read after
        // this line. Other members of the document are kept.
        document["central_url"] = production;
        std::string serialized;
        // dump throws when a string holds invalid UTF-8; catching it here keeps resolution from
        // failing.
        try {
            serialized = document.dump(2);
        } catch (const nlohmann::json::exception& e) {
            log::warn(kCentralUrlLog, "Falha ao serializar migracao de config.json: {}", e.what());
            return std::nullopt;
        }
        serialized.push_back('\n');
        if (auto written = write_config_json(path, serialized); written) {
            log::info(kCentralUrlLog, "Central legada migrada para {}", production);
        } else {
            log::warn(kCentralUrlLog, "Falha ao migrar Central legada em config.json: {}", written.error().render());
        }
        // Production applies whether or not the write succeeded. After a failed write the retired
        // address is still in the file, so a later resolution tries the migration again.
        return std::nullopt;
    }

    std::string url(strip_trailing_slashes(trimmed));
    if (!is_acceptable_central_url(url)) {
        log::warn(kCentralUrlLog, "Endereço da Central em config.json ignorado (http sem TLS só para localhost): {}",
                  url);
        return std::nullopt;
    }
    return url;
}

}  // namespace

// The static is initialised once even when several threads arrive together, and the returned
// reference stays valid while the program runs.
const CentralUrls& central_urls() {
    static const CentralUrls urls = [] {
        auto parsed = json::read<CentralUrls>(kCentralUrlsJson);
        if (!parsed) {
            std::fprintf(stderr, "central-urls.json inválido: %s\n", parsed.error().render().c_str());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return urls;
}

bool is_acceptable_central_url(std::string_view url) {
    if (text::ascii_istarts_with(url, "https://"))
        return true;
    if (!text::ascii_istarts_with(url, "http://"))
        return true;  // not a web address: left to the request to fail
    return http::is_loopback_url(url);
}

// May block: after a settings change this reads config.json and may rewrite it.
std::string central_base_url() {
    return cached_central_url().url;
}

namespace {

// What names the address: the environment variable and config.json (its path follows the data
// folder, and its identity and time tell a change).
struct AddressSettings {
    std::optional<std::string> env;
    std::string config_path;
    bool config_exists = false;
    std::int64_t config_mtime_ns = 0;
    std::int64_t config_size = 0;
    // Renaming another file over this one changes the inode, so a replacement shows even when size
    // and time are equal.
    std::uint64_t config_inode = 0;

    // Compares member by member, so a field added to the struct joins the change check by itself.
    bool operator==(const AddressSettings&) const = default;
};

AddressSettings current_address_settings() {
    AddressSettings settings;
    settings.env = env::get("VTX_CENTRAL_URL");
    settings.config_path = config_path().string();
    struct stat info {};
    // When stat fails the defaults stay, so two looks at a missing file compare equal and creating
    // the file counts as a change.
    if (::stat(settings.config_path.c_str(), &info) == 0) {
        settings.config_exists = true;
        // Seconds and nanoseconds become one number: 2 s and 5 ns give 2,000,000,005.
        settings.config_mtime_ns =
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        settings.config_size = static_cast<std::int64_t>(info.st_size);
        settings.config_inode = static_cast<std::uint64_t>(info.st_ino);
    }
    return settings;
}

// The mutex guards both other members, which are set together; settings stays empty until the
// first resolution.
struct AddressCache {
    std::mutex mutex;
    std::optional<AddressSettings> settings;
    ResolvedCentralUrl address;
};

AddressCache& address_cache() {
    static AddressCache* cache = new AddressCache();  // lives as long as the process
    return *cache;
}

}  // namespace

std::optional<ResolvedCentralUrl> central_url_if_current() {
    // The stat runs before the lock is taken, so the mutex covers only the comparison and the
    // copy.
    AddressSettings settings = current_address_settings();
    AddressCache& cache = address_cache();
    const std::lock_guard lock(cache.mutex);
    // An empty optional equals no value, so the first call always reports that nothing is current.
    if (cache.settings == settings)
        return cache.address;
    return std::nullopt;
}

ResolvedCentralUrl cached_central_url() {
    if (auto current = central_url_if_current())
        return *current;
    // Runs without the lock, so file work does not hold up other callers. Two threads may both
    // resolve; the later one to store wins.
    ResolvedCentralUrl resolved = resolve_central_url();
    // A migration rewrote config.json: its new identity is what the next look compares with.
    AddressSettings settings = current_address_settings();
    AddressCache& cache = address_cache();
    const std::lock_guard lock(cache.mutex);
    cache.settings = std::move(settings);
    cache.address = resolved;
    return resolved;
}

ResolvedCentralUrl resolve_central_url() {
    if (const auto configured = env::text("VTX_CENTRAL_URL")) {
        std::string_view trimmed = text::trim_unicode(*configured);
        // A blank or refused variable does not end the search: config.json is tried next.
        if (!trimmed.empty()) {
            std::string url(strip_trailing_slashes(trimmed));
            if (is_acceptable_central_url(url))
                return {std::move(url), CentralUrlSource::Environment};
            log::warn(kCentralUrlLog, "VTX_CENTRAL_URL ignorado (http sem TLS só para localhost): {}", url);
        }
    }
    if (auto url = configured_url())
        return {std::move(*url), CentralUrlSource::ConfigFile};
    return {central_urls().production, CentralUrlSource::Production};
}

Result<void> write_config_json(const fs::path& path, std::string_view contents) {
    // A bare file name has no parent folder to create.
    if (path.has_parent_path()) {
        if (auto made = atomic_file::create_dirs(path.parent_path()); !made) {
            return fail(made.error().context("Criar pasta config"));
        }
    }
    if (auto written = atomic_file::write_atomic(path, contents); !written) {
        return fail(written.error().context(fmt::format("Gravar {}", path.string())));
    }
    return {};
}

}  // namespace vtx::config
