/*
 * Copies native files out of the libraries' classifier jars into one flat folder for the version.
 * extract_natives goes through the libraries in order, classifier_jar works out where a jar lies,
 * and extract_jar picks and writes its files. A jar that cannot be located or is not on disk is
 * logged and passed over, while a failure to open, read or write ends the run and leaves the files
 * already written. Folders inside the jars are dropped, so entries with the same file name share
 * one target.
 */
#include "game/natives.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/archive.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"
#include "game/libraries.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kNativeExtensions = {"so", "dll", "dylib", "jnilib"};

// Judges by the text after the last dot: "libfoo.SO" passes, "libfoo.so.1" does not, its extension
// being "1".
bool is_native_file(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string extension = text::ascii_lower(file_name.substr(dot + 1));
    return std::find(kNativeExtensions.begin(), kNativeExtensions.end(), extension) !=
           kNativeExtensions.end();
}

// Where the classifier jar lies: the artifact's path, else the repository path of the coordinate;
// nothing when neither can be told. A path that would leave the libraries folder is an error.
Result<std::optional<fs::path>> classifier_jar(const Library& library, const std::string& classifier) {
    if (library.downloads && library.downloads->classifiers) {
        auto it = library.downloads->classifiers->find(classifier);
        // A classifier entry without a path falls through to the coordinate below.
        if (it != library.downloads->classifiers->end() && it->second.path) {
            auto path = library_file(*it->second.path);
            if (!path)
                return fail(path.error());
            return std::optional<fs::path>(std::move(*path));
        }
    }
    // A coordinate needs group, artifact and version, hence two colons: "a:b:1.0" goes on, "a:b"
    // gives nothing, which the caller logs and skips.
    if (std::count(library.name.begin(), library.name.end(), ':') < 2)
        return std::optional<fs::path>();
    auto location = library_location(library.name, std::nullopt, classifier);
    if (!location)
        return fail(location.error());
    return std::optional<fs::path>(std::move(location->path));
}

bool excluded(const Library& library, std::string_view entry) {
    if (!library.extract)
        return false;
    // Matches prefixes of the whole entry name, so "META-INF/" leaves out "META-INF/MANIFEST.MF".
    // A library without an extract rule excludes nothing.
    return std::any_of(library.extract->exclude.begin(), library.extract->exclude.end(),
                       [&](const std::string& prefix) { return entry.starts_with(prefix); });
}

Result<void> extract_jar(const Library& library, const fs::path& jar, const fs::path& folder) {
    auto reader = archive::Reader::open(jar, archive::Format::zip);
    if (!reader) {
        if (reader.error().find<archive::CannotOpen>() != nullptr)
            return failf("open {}: {}", jar.string(), reader.error().render());
        return failf("zip open {}: {}", jar.string(), reader.error().render());
    }
    // The index counts skipped entries as well and serves only to name the failing one.
    for (std::size_t index = 0;; ++index) {
        auto entry = reader->next();
        if (!entry)
            return failf("zip entry {}: {}", index, entry.error().render());
        // An empty value marks the end of the archive, as distinct from an error.
        if (!*entry)
            break;
        const archive::Entry& e = **entry;
        // Exclusion needs the full name, so it comes before the folders are cut off.
        if (excluded(library, e.name) || e.type != archive::EntryType::file)
            continue;
        const std::size_t slash = e.name.rfind('/');
        // "linux/x64/libfoo.so" becomes "libfoo.so", which also keeps the target directly inside
        // the natives folder.
        const std::string file_name = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
        if (!is_native_file(file_name))
            continue;
        if (file_name.empty() || file_name == "." || file_name == "..")
            return failf("sem filename em {}", e.name);
        // Reads the entry the reader stands on, so it must come before the next call to next().
        // Entries passed over above are not read here.
        auto bytes = reader->read_data();
        if (!bytes)
            return fail(bytes.error());
        const fs::path target = folder / file_name;
        if (auto written = atomic_file::write_atomic(target, *bytes); !written)
            return failf("write {}: {}", target.string(), written.error().render());
        log::debug(kNativesTarget, "Native extraído: {}", target.string());
    }
    return {};
}

}  // namespace

Result<void> extract_natives(const std::vector<Library>& libraries,
                             std::string_view version_id,
                             std::string_view os) {
    auto folder = config::natives_dir(version_id);
    if (!folder)
        return fail(folder.error());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec)
        return failf("mkdir {}: {}", folder->string(), os_error_text(ec));
    for (const Library& library : libraries) {
        if (!library.natives)
            continue;
        // A library with natives for other systems only is skipped without a message.
        auto entry = library.natives->find(std::string(os));
        if (entry == library.natives->end())
            continue;
        const std::string& classifier = entry->second;
        auto jar = classifier_jar(library, classifier);
        if (!jar) {
            log::warn(kNativesTarget, "{}", jar.error().render());
            continue;
        }
        if (!*jar) {
            log::warn(kNativesTarget, "Classifier jar não encontrada: {} ({})", library.name, classifier);
            continue;
        }
        // exists answers false on an error as well, so a jar that cannot be examined is treated as
        // absent.
        if (!fs::exists(**jar, ec)) {
            log::warn(kNativesTarget, "Jar não existe em disco: {}", (*jar)->string());
            continue;
        }
        if (auto done = extract_jar(library, **jar, *folder); !done)
            return done;
    }
    return {};
}

}  // namespace vtx::game
