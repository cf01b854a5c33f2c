/*
 * Checks whether the managed Java 8 runtime answers and, when it does not, fetches and installs a
 * new one. ensure_managed_jre8 leads: it probes, empties the staging folder, asks the API for
 * assets, downloads the first asset's archive, then hands unpacking and installing to the blocking
 * pool. The steps pass their results on through the staging folder, which holds first the archive
 * and then the unpacked tree, so it must be ready before the download starts. The runtime folder
 * itself changes only in install_home, once a home with bin/java has been found.
 */
#include "game/managed_jre.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/archive.hpp"
#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/download.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"
#include "game/java.hpp"

namespace vtx::game {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kManagedJreLog = "vantorix_lib::core::jre_runtime";

// Best effort: a missing path is no error for remove_all, so callers need not look first, and
// other failures are dropped. A caller therefore cannot take the path as gone once this returns.
void remove_tree(const fs::path& p) {
    std::error_code ignored;
    fs::remove_all(p, ignored);
}

// Leftovers of an interrupted run go first: find_jre_home later takes the first fitting folder by
// name and could otherwise pick a stale tree.
Result<void> make_staging(const fs::path& staging) {
    remove_tree(staging);
    if (auto made = atomic_file::create_dirs(staging); !made)
        return fail(made.error().context("criar staging JRE8"));
    return {};
}

// Each step's own text. It is the whole of what the player sees; the download's cause stays
// beneath it in the error, for the log.
constexpr auto kJreDownloadTexts = download::stage_texts(
    {
        {download::Stage::request, "download JRE8"},
        {download::Stage::status, "HTTP JRE8"},
        {download::Stage::create, "gravar {archive}"},
        {download::Stage::body, "ler JRE8"},
        {download::Stage::write, "gravar {archive}"},
        {download::Stage::address, "Endereço do JRE8 recusado (use https): {final_url}"},
        {download::Stage::finish, "gravar {archive}"},
        {download::Stage::size, "ler JRE8"},
        {download::Stage::digest,
         "SHA-256 do JRE8 invalido (esperado {expected_digest}, obtido {obtained_digest})"},
        {download::Stage::commit, "gravar {archive}"},
    },
    "download JRE8");

// The archive name fills the {archive} mark of the texts, so a failed commit of jre8.zip reads
// "gravar jre8.zip".
Error download_failure(const Error& error, std::string_view archive_name) {
    return download::step_failure(
        download::failure_text(kJreDownloadTexts, error, {{"archive", std::string(archive_name)}}), error);
}

// Puts the unpacked home in place of the runtime folder. The new tree is first moved (or copied)
// beside the old one, and the old one is set aside only when the new one can take its name, so a
// failure at any step leaves the old runtime where it was.
Result<void> install_home(const fs::path& home) {
    const fs::path target = managed_jre8_dir();
    const fs::path runtime_dir = target.parent_path();
    if (auto made = atomic_file::create_dirs(runtime_dir); !made)
        return fail(made.error().context("criar runtime/"));

    // Both folders sit beside the target, so the swap below is made of renames within one folder.
    // They are cleared first because a folder cannot be renamed onto one that still has content.
    const fs::path incoming = runtime_dir / "_jre8-incoming";
    const fs::path previous = runtime_dir / "_jre8-previous";
    remove_tree(incoming);
    remove_tree(previous);

    std::error_code rename_ec;
    // A rename moves the tree in one step but fails between file systems; then the tree is copied
    // instead. If the copy fails too, the half-made folder goes and the error carries the rename's
    // code, not the copy's.
    fs::rename(home, incoming, rename_ec);
    if (rename_ec) {
        if (!copy_dir_recursive(home, incoming)) {
            remove_tree(incoming);
            return fail_os(rename_ec.value());
        }
        remove_tree(home);
    }

    std::error_code ec;
    // symlink_status does not follow links, so a link at the target, even a dangling one, counts
    // as present and is moved aside as a link.
    const bool had_old = fs::exists(fs::symlink_status(target, ec));
    if (had_old) {
        fs::rename(target, previous, ec);
        if (ec) {
            remove_tree(incoming);
            return fail_os(ec.value());
        }
    }
    fs::rename(incoming, target, ec);
    if (ec) {
        // The code is saved before the old runtime is put back, since that second rename
        // overwrites ec and on success would leave it at zero.
        const int code = ec.value();
        if (had_old)
            fs::rename(previous, target, ec);
        remove_tree(incoming);
        return fail_os(code);
    }
    remove_tree(previous);
    return {};
}

// Everything after the download, on the blocking pool: unpack, find the home, put it in place, probe.
Result<void> unpack_and_install(const fs::path& staging, const fs::path& archive, bool is_zip) {
    auto unpacked = is_zip ? extract_jre_zip(archive, staging) : extract_jre_tar_gz(archive, staging);
    if (!unpacked)
        return unpacked;
    std::error_code ignored;
    // Failing to delete the archive does not disturb the search that follows, which considers
    // folders only.
    fs::remove(archive, ignored);

    auto home = find_jre_home(staging);
    if (!home)
        return fail("Nao foi possivel localizar HOME do JRE extraido");
    if (auto placed = install_home(*home); !placed)
        return placed;
    // The home has left by now, so this clears what lay around it. After an earlier error the
    // staging tree stays until the next make_staging.
    remove_tree(staging);

    // Probed in its final place. A failure here does not undo the swap; the next
    // ensure_managed_jre8 call probes again and, if that fails too, installs afresh.
    if (!probe_managed_jre8())
        return fail("JRE8 gerenciado instalado mas java -version falhou");
    return {};
}

// Chooses the message by cause: an error carrying archive::CannotOpen gets the opening text, any
// other failure the reading text.
Result<void> extract_with(const fs::path& archive,
                          const fs::path& dest,
                          const archive::ExtractOptions& options,
                          std::string_view open_context,
                          std::string_view read_context) {
    auto done = archive::extract_all(archive, dest, options);
    if (done)
        return {};
    const bool cannot_open = done.error().find<archive::CannotOpen>() != nullptr;
    return fail(done.error().context(std::string(cannot_open ? open_context : read_context)));
}

}  // namespace

Result<std::vector<AdoptiumAsset>> parse_adoptium_assets(std::string_view body) {
    return json::read<std::vector<AdoptiumAsset>>(body);
}

fs::path jre8_staging_dir() {
    return config::data_root() / "runtime" / "_jre8-staging";
}

// The query is fixed to Linux on x64, so another system or architecture needs a change here.
std::string jre8_assets_url() {
    return config::outside_url(config::OutsideService::java_runtime_api) +
           "/v3/assets/latest/8/hotspot?os=linux&architecture=x64&image_type=jre";
}

Result<void> extract_jre_zip(const fs::path& archive, const fs::path& dest) {
    archive::ExtractOptions options;
    options.format = archive::Format::zip;
    options.unsafe = archive::UnsafeEntry::skip;
    options.links = false;
    return extract_with(archive, dest, options, "abrir jre8.zip", "zip JRE8");
}

Result<void> extract_jre_tar_gz(const fs::path& archive, const fs::path& dest) {
    archive::ExtractOptions options;
    options.format = archive::Format::tar;
    options.unsafe = archive::UnsafeEntry::refuse;
    // The runtime's own links (a library reached under a second name) stay; those leading out of
    // the staging folder are refused with the rest of the archive.
    options.links = true;
    // bin/java needs its execute bit to be started, and the tar carries it.
    options.restore_permissions = true;
    return extract_with(archive, dest, options, "abrir jre8.tar.gz", "extrair JRE8 tar.gz");
}

std::optional<fs::path> find_jre_home(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    // A listing error ends the loop with the names gathered so far; an unreadable folder gives
    // none, and so no home.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // The listing order of this system is not defined; by name the answer is the same every time.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        std::error_code type_ec;
        // The folder must be real, not a link, because install_home would move the link instead of
        // the tree. bin/java itself may be a link to a file, since this second test follows links.
        if (fs::is_directory(fs::symlink_status(entry, type_ec)) &&
            fs::is_regular_file(entry / "bin" / "java", type_ec))
            return entry;
    }
    return std::nullopt;
}

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec)
        return fail_os(ec.value());
    fs::directory_iterator it(from, ec);
    if (ec)
        return fail_os(ec.value());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return fail_os(ec.value());
        const fs::path target = to / it->path().filename();
        // A linked folder is not walked, which keeps the copy from looping or leaving the tree. It
        // goes to copy_file, which follows links: one to a file is copied as content, one to a
        // folder ends in an error.
        const bool real_dir = it->is_directory(ec) && !it->is_symlink(ec);
        if (real_dir) {
            if (auto copied = copy_dir_recursive(it->path(), target); !copied)
                return copied;
            continue;
        }
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return fail_os(ec.value());
    }
    // A failing increment can also leave the iterator at its end, so the loop may stop with the
    // error still in ec.
    if (ec)
        return fail_os(ec.value());
    return {};
}

asio::awaitable<Result<void>> ensure_managed_jre8(http::Client& client) {
    auto probe = [] { return probe_managed_jre8(); };
    if (co_await runtime::blocking(std::move(probe)))
        co_return Result<void>{};

    log::info(kManagedJreLog, "JRE 8 gerenciado ausente — baixando Temurin 8 (Adoptium)...");
    const fs::path staging = jre8_staging_dir();
    auto prepare = [staging] { return make_staging(staging); };
    if (auto ready = co_await runtime::blocking(std::move(prepare)); !ready)
        co_return fail(std::move(ready.error()));

    http::Request api_request;
    api_request.url = jre8_assets_url();
    auto sent = co_await client.send(std::move(api_request));
    if (!sent)
        co_return fail(sent.error().context("Adoptium API"));
    if (!sent->success())
        co_return fail(Error(fmt::format("HTTP {}", sent->status)).context("Adoptium API HTTP"));
    auto assets = parse_adoptium_assets(sent->body);
    if (!assets)
        co_return fail(assets.error().context("Adoptium API JSON"));
    // An empty array parses without error, so it must be caught before front() is used.
    if (assets->empty())
        co_return fail("Adoptium API sem asset JRE8");

    const AdoptiumPackage package = assets->front().binary.package;
    log::info(kManagedJreLog, "Baixando JRE8: {}", package.link);
    // The runtime is run as the game's Java: it comes over a protected connection or not at all.
    if (!config::is_secure_transport_url(package.link))
        co_return failf("Endereço do JRE8 recusado (use https): {}", package.link);

    // Only a link ending in ".zip" is read as zip; everything else is treated as tar.gz.
    const bool is_zip = package.link.ends_with(".zip");
    const std::string archive_name = is_zip ? "jre8.zip" : "jre8.tar.gz";
    const fs::path archive = staging / archive_name;

    http::Request request;
    request.url = package.link;
    download::Options options;
    // Without a checksum no digest is compared, and the size floor further down still applies.
    // Lower-casing makes the letter case of the API's answer irrelevant.
    if (package.checksum && !package.checksum->empty()) {
        options.expected_digest =
            download::ExpectedDigest{digest::Algorithm::sha256, text::ascii_lower(*package.checksum)};
    }
    // The test above saw only the first address; redirects may lead elsewhere, so the final one
    // must pass the same rule.
    options.accept_final_url = [](std::string_view url) { return config::is_secure_transport_url(url); };
    // The temporary file lies in staging too, so whatever a broken download leaves there is
    // cleared by the next make_staging.
    download::Sink sink = download::ToFile{.target = archive, .temp_folder = staging};
    auto fetched = co_await download::fetch(client, std::move(request), std::move(sink), std::move(options));
    if (!fetched)
        co_return fail(download_failure(fetched.error(), archive_name));
    // Stops a short answer before it is unpacked: 4,999,999 bytes are refused, 5,000,000 pass.
    if (fetched->size < kMinJreArchiveBytes)
        co_return failf("JRE8 baixado suspeito ({} bytes)", fetched->size);

    // The paths are captured by value, so the work on the pool holds its own copies.
    auto install = [staging, archive, is_zip] { return unpack_and_install(staging, archive, is_zip); };
    co_return co_await runtime::blocking(std::move(install));
}

}  // namespace vtx::game
