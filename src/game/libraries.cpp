/*
 * Turns the library entries of a version into jars in the shared libraries folder.
 * download_libraries filters the list by the system's rules and runs one job for each remaining
 * entry; the job picks its source in fetch_one, which takes the local path and address from the
 * artifact or from the coordinate, then keeps or downloads the file. Relative paths taken from the
 * entries pass through library_file before use. The jobs share one LibraryRun, where each writes
 * to its own slot, and the report is put together from those slots once the run has ended.
 */
#include "game/libraries.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/bounded_tasks.hpp"
#include "base/digest.hpp"
#include "base/log.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"
#include "game/file_fetch.hpp"

namespace vtx::game {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Forge's files moved from the old files server to its Maven repository; loader JSONs still name
// the old host.
constexpr std::string_view kOldForgeHost = "files.minecraftforge.net";
constexpr std::string_view kForgeRepository = "https://maven.minecraftforge.net";

// Gives at least one piece, even for empty text, and keeps empty pieces: "a:b:" gives "a", "b" and
// "". Callers can therefore index the pieces after checking the count alone. The views point into
// the coordinate, which must outlive them.
std::vector<std::string_view> split_coordinate(std::string_view coordinate) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = coordinate.find(':', start);
        pieces.push_back(coordinate.substr(start, colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    return pieces;
}

std::string dots_to_slashes(std::string_view group) {
    std::string out(group);
    for (char& c : out) {
        if (c == '.')
            c = '/';
    }
    return out;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string library_mismatch_text(std::string_view address,
                                  std::string_view expected,
                                  std::string_view obtained) {
    return fmt::format("SHA1 mismatch {}: esperado={} atual={}", address, expected, obtained);
}

// The library's own jar, or its natives jar; the path is the artifact's, else built from the
// coordinate.
Result<fs::path> artifact_file(const Library& library,
                               const Artifact& artifact,
                               std::optional<std::string_view> classifier) {
    if (artifact.path)
        return library_file(*artifact.path);
    return library_file(library_jar_file_name(library.name, classifier));
}

// Holds the library and os by reference across suspensions, so the caller must keep both alive
// until it ends; download_one_library does so with the copies in its own frame.
asio::awaitable<Result<std::optional<fs::path>>> fetch_one(http::Client& client,
                                                           const Library& library,
                                                           const std::string& os) {
    using Answer = Result<std::optional<fs::path>>;
    const std::optional<LibraryDownloads>& downloads = library.downloads;
    if (downloads && downloads->artifact) {
        auto path = library_jar_path(library);
        if (!path)
            co_return Answer(std::unexpected(path.error()));
        // With an artifact, library_jar_path fills the optional whenever it succeeds, so the
        // double dereference has a value to reach. ensure_library takes the path by value, which
        // leaves the original to be returned below.
        auto ensured = co_await ensure_library(client, *downloads->artifact, **path);
        if (!ensured)
            co_return Answer(std::unexpected(ensured.error()));
        co_return Answer(std::move(*path));
    }
    if (library.natives) {
        const std::string classifier = native_classifier(*library.natives, os);
        if (downloads && downloads->classifiers) {
            if (auto it = downloads->classifiers->find(classifier); it != downloads->classifiers->end()) {
                auto path = artifact_file(library, it->second, classifier);
                if (!path)
                    co_return Answer(std::unexpected(path.error()));
                auto ensured = co_await ensure_library(client, it->second, *path);
                if (!ensured)
                    co_return Answer(std::unexpected(ensured.error()));
                // An empty path marks success for a natives jar, which keeps it out of the
                // report's paths.
                co_return Answer(std::nullopt);
            }
        }
        auto location = library_location(library.name, library.url, classifier);
        if (!location)
            co_return Answer(std::unexpected(location.error()));
        // No size or digest is at hand for a file located by coordinate, so ensure_library would
        // have nothing to compare and the plain download is used.
        auto fetched = co_await download_library_file(client, location->url, std::nullopt, location->path);
        if (!fetched)
            co_return Answer(std::unexpected(fetched.error()));
        co_return Answer(std::nullopt);
    }
    auto location = library_location(library.name, library.url, std::nullopt);
    if (!location)
        co_return Answer(std::unexpected(location.error()));
    auto fetched = co_await download_library_file(client, location->url, std::nullopt, location->path);
    if (!fetched)
        co_return Answer(std::unexpected(fetched.error()));
    co_return Answer(std::move(location->path));  // the path library_jar_path names
}

// State shared by the jobs of one download_libraries call. selected, outcomes and faults run
// parallel: the same index means the same library. The client is borrowed and must outlive the
// run.
struct LibraryRun {
    http::Client* client = nullptr;
    std::vector<Library> selected;
    std::string os;
    // Three layers: an empty outer optional means that no result was stored, the Result tells
    // failure from success, and an empty inner optional is a natives jar.
    std::vector<std::optional<Result<std::optional<fs::path>>>> outcomes;
    std::vector<std::string> faults;
};

// A library that fails is recorded, not a failure of the run: every other one is still fetched.
asio::awaitable<Result<void>> library_job(std::shared_ptr<LibraryRun> run, std::size_t index) {
    auto outcome = co_await download_one_library(*run->client, run->selected[index], run->os);
    run->outcomes[index] = std::move(outcome);
    co_return Result<void>{};
}

}  // namespace

bool library_allowed(const Library& library, std::string_view os) {
    if (!library.rules || library.rules->empty())
        return true;
    // Library rules never name features; they are not looked at.
    return rules_allow(*library.rules, os, nullptr);
}

std::string library_jar_file_name(std::string_view coordinate, std::optional<std::string_view> classifier) {
    const auto pieces = split_coordinate(coordinate);
    if (pieces.size() < 3)
        return fmt::format("{}.jar", coordinate);
    std::string suffix = classifier ? fmt::format("-{}", *classifier) : std::string();
    // Only the Forge jar without a classifier gets this suffix: "net.minecraftforge:forge:1.7.10"
    // gives "forge-1.7.10-universal.jar", while the classifier "x" gives "forge-1.7.10-x.jar".
    if (!classifier && pieces[0] == "net.minecraftforge" && pieces[1] == "forge")
        suffix = "-universal";
    return fmt::format("{}-{}{}.jar", pieces[1], pieces[2], suffix);
}

Result<fs::path> library_file(std::string_view relative) {
    auto refuse = [&] { return failf("Caminho de library fora da pasta de libraries: {}", relative); };
    if (relative.empty() || relative.front() == '/' || relative.front() == '\\')
        return refuse();
    // "C:..." names a drive wherever the path might be read on Windows.
    if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':' &&
        (relative.size() == 2 || relative[2] == '/' || relative[2] == '\\'))
        return refuse();
    std::size_t start = 0;
    // Running up to and including size() makes a trailing separator yield an empty last part:
    // "a/b/" is refused, while "a/b" ends the loop with start one past the size. Both separators
    // split, so a ".." next to a backslash is found on every system.
    while (start <= relative.size()) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return refuse();
        start = end + 1;
    }
    return config::libraries_dir() / fs::path(std::string(relative));
}

Result<LibraryLocation> library_location(std::string_view coordinate,
                                         std::optional<std::string_view> base,
                                         std::optional<std::string_view> classifier) {
    std::string root =
        base ? std::string(*base) : config::outside_url(config::OutsideService::vendor_libraries);
    const auto pieces = split_coordinate(coordinate);
    if (pieces.size() < 3) {
        auto path = library_file(fmt::format("{}.jar", coordinate));
        if (!path)
            return fail(path.error());
        return LibraryLocation{fmt::format("{}/{}.jar", root, coordinate), std::move(*path)};
    }
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    // The whole base is replaced, path included, so anything after the old host name is dropped.
    if (root.find(kOldForgeHost) != std::string::npos)
        root = std::string(kForgeRepository);
    // One relative string serves both the address and the file, so they share a layout:
    // "org.ow2.asm:asm:9.2" gives "org/ow2/asm/asm/9.2/asm-9.2.jar". Only the group has its dots
    // turned into slashes; the version keeps them.
    const std::string relative = fmt::format("{}/{}/{}/{}", dots_to_slashes(pieces[0]), pieces[1], pieces[2],
                                             library_jar_file_name(coordinate, classifier));
    auto path = library_file(relative);
    if (!path)
        return fail(path.error());
    return LibraryLocation{fmt::format("{}/{}", root, relative), std::move(*path)};
}

// Follows the same choice of source as fetch_one, without touching disk or network. The two must
// change together, or the class path would name a file that was not downloaded there.
Result<std::optional<fs::path>> library_jar_path(const Library& library) {
    using Answer = Result<std::optional<fs::path>>;
    if (library.downloads && library.downloads->artifact) {
        auto path = artifact_file(library, *library.downloads->artifact, std::nullopt);
        if (!path)
            return Answer(std::unexpected(path.error()));
        return Answer(std::move(*path));
    }
    if (library.natives)
        return Answer(std::nullopt);
    auto location = library_location(library.name, library.url, std::nullopt);
    if (!location)
        return Answer(std::unexpected(location.error()));
    return Answer(std::move(location->path));
}

std::string native_classifier(const std::map<std::string, std::string>& natives, std::string_view os) {
    if (auto it = natives.find(std::string(os)); it != natives.end())
        return it->second;
    return fmt::format("natives-{}", os);
}

std::string sha1_hex(std::string_view bytes) {
    return digest::sha1_hex(bytes);
}

asio::awaitable<Result<void>> download_library_file(http::Client& client,
                                                    std::string address,
                                                    std::optional<std::string> expected_sha1,
                                                    fs::path path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            co_return failf("mkdir {}: {}", path.parent_path().string(), os_error_text(ec));
    }
    co_return co_await fetch_game_file(client, std::move(address), std::move(expected_sha1), std::move(path),
                                       library_mismatch_text);
}

asio::awaitable<Result<void>> ensure_library(http::Client& client, Artifact artifact, fs::path path) {
    std::error_code ec;
    // A missing file sets ec and so leads to the download. An equal size is enough to keep the
    // file; the digest plays a part only when fetching.
    const auto size = fs::file_size(path, ec);
    if (!ec && size == artifact.size)
        co_return Result<void>{};
    co_return co_await download_library_file(client, artifact.url, artifact.sha1, std::move(path));
}

asio::awaitable<Result<std::optional<fs::path>>> download_one_library(http::Client& client,
                                                                      Library library,
                                                                      std::string os) {
    auto outcome = co_await fetch_one(client, library, os);
    if (!outcome)
        log::warn(kLibrariesTarget, "Falha ao baixar library {}: {}", library.name,
                  outcome.error().message());
    co_return outcome;
}

asio::awaitable<LibrariesReport> download_libraries(http::Client& client,
                                                    std::vector<Library> libraries,
                                                    std::string os) {
    auto run = std::make_shared<LibraryRun>();
    run->client = &client;
    run->os = os;
    // Moving entries out leaves the vector's length as it was, so libraries.size() below still
    // gives the full count.
    for (Library& library : libraries) {
        if (library_allowed(library, os))
            run->selected.push_back(std::move(library));
    }
    log::info(kLibrariesTarget, "Baixando {} libraries (de {} total) para OS={}", run->selected.size(),
              libraries.size(), os);
    // Sized before the jobs start, since the jobs and the failure callback write by index and do
    // not grow the vectors.
    run->outcomes.resize(run->selected.size());
    run->faults.resize(run->selected.size());

    // library_job takes the shared pointer by value into its own coroutine frame, so the state
    // lives at least as long as a job does.
    tasks::BoundedJob job = [run](std::size_t index) { return library_job(run, index); };
    tasks::BoundedRun bounds{.limit = kParallelLibraryDownloads};
    // library_job ends in success even when its library failed, so this callback is for jobs that
    // end without storing an outcome; its text is read below for those slots.
    bounds.on_failure = [run](std::size_t index, const Error& fault) { run->faults[index] = fault.render(); };
    (void)co_await tasks::run_bounded(run->selected.size(), std::move(job), std::move(bounds));

    LibrariesReport report;
    report.selected = run->selected.size();
    std::vector<std::string> errors;
    // Walking by index gives list order, whatever order the downloads finished in. A natives jar
    // in place enters neither list: of three libraries with one natives jar and one failure,
    // selected is 3, paths holds 1 and failed is 1.
    for (std::size_t i = 0; i < run->outcomes.size(); ++i) {
        const auto& outcome = run->outcomes[i];
        if (!outcome) {
            errors.push_back(fmt::format("join: {}", run->faults[i]));
        } else if (!*outcome) {
            errors.push_back((*outcome).error().message());
        } else if (**outcome) {
            report.paths.push_back(***outcome);
        }
    }
    report.failed = errors.size();
    if (!errors.empty())
        log::warn(kLibrariesTarget, "{} erros durante download de libraries", errors.size());
    co_return report;
}

}  // namespace vtx::game
