/*
 * Lists, finds, renames and deletes the entries of a pack's resource folders, and extracts a logo
 * from an archive. Whether an entry is enabled is kept only in its file name, by kDisabledSuffix:
 * the listing strips it, the lookup tries the name with and without it, and the toggle renames.
 * Names from callers pass a validate function before join_below, which refuses links among the
 * folders on the way. Toggling, deleting and logo reading take a finished path and do not check
 * where it lies, so it should come from resolve_pack_resource.
 */
#include "packs/resources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>

#include "base/archive.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"

namespace vtx::packs {
namespace {

using text::path_text;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The parts of a relative path split at "/" and "\", empty ones included.
std::vector<std::string_view> split_parts(std::string_view path) {
    // "a//b" gives "a", "" and "b", and an empty path gives one empty part. validate_file_name
    // relies on this to refuse empty names and doubled or trailing separators.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        parts.push_back(path.substr(start, end - start));
        if (end == path.size())
            return parts;
        start = end + 1;
    }
}

bool exists_no_follow(const fs::path& path) {
    struct stat info {};
    // lstat looks at the entry itself, so a link whose target is gone still counts as taken.
    return ::lstat(path.c_str(), &info) == 0;
}

// rename(2) that never replaces an existing target. Where the file system has no such rename, the
// target is looked at first; the window that leaves is the file system's own.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors mean that the flag is unsupported. Any other, such as EEXIST for a
    // taken target, is the answer and must not reach the plain rename, which would replace the
    // target.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (exists_no_follow(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The disabled name of `name` in `folder` that no entry has yet.
fs::path free_disabled_name(const fs::path& folder, const std::string& name) {
    fs::path first = folder / (name + std::string(kDisabledSuffix));
    if (!exists_no_follow(first))
        return first;
    // Numbering starts at 2 because the name without a number is the first: "a.jar", then "a.jar
    // (2)", each followed by the suffix.
    for (int i = 2; i <= 999; ++i) {
        fs::path candidate = folder / fmt::format("{} ({}){}", name, i, kDisabledSuffix);
        if (!exists_no_follow(candidate))
            return candidate;
    }
    // Taken too, the rename below refuses it instead of replacing it.
    return folder / fmt::format("{}-{}", name, kDisabledSuffix);
}

// One entry of an archive read whole, at most kMaxLogoEntryBytes; nothing when it is missing, empty,
// too large or unreadable. The archive is read from its start again for every name.
std::optional<std::string> read_capped_entry(const fs::path& archive_path, std::string_view name) {
    // A new reader is needed for each name because next() only moves forward through the entries.
    auto reader = archive::Reader::open(archive_path, archive::Format::zip);
    if (!reader)
        return std::nullopt;
    for (;;) {
        auto next = reader->next();
        // A read error and the end of the archive both end the search without a result.
        if (!next || !*next)
            return std::nullopt;
        // The comparison is exact, including case and folder, and the first file entry that
        // matches decides the result.
        if ((*next)->type != archive::EntryType::file || (*next)->name != name)
            continue;
        std::string bytes;
        auto read = reader->read_data([&bytes](std::span<const std::byte> block) -> Result<void> {
            // Tested before appending, so the buffer never exceeds the limit. It counts the bytes
            // actually delivered, not a size stated by the archive.
            if (bytes.size() + block.size() > kMaxLogoEntryBytes)
                return fail("entry too large");
            bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
            return {};
        });
        // An entry over the limit also arrives here and is logged, while a missing or empty one
        // gives nothing silently.
        if (!read) {
            log::warn(kResourcesLog, "Entrada {} de {} não lida: {}", name, path_text(archive_path),
                      read.error().render());
            return std::nullopt;
        }
        if (bytes.empty())
            return std::nullopt;
        return bytes;
    }
}

// The `logoFile` of the first mod in mcmod.info (a list, or an object whose `modList` is one).
std::optional<std::string> mcmod_logo_file(const fs::path& archive_path) {
    auto info = read_capped_entry(archive_path, "mcmod.info");
    if (!info || !text::is_valid_utf8(*info))
        return std::nullopt;
    auto value = json::parse(*info);
    if (!value)
        return std::nullopt;
    // Points into `value` without copying the list, so `value` must stay alive until the loop is
    // done.
    const json::Value* list = nullptr;
    if (value->is_array()) {
        list = &*value;
    } else if (value->is_object()) {
        auto it = value->find("modList");
        if (it != value->end() && it->is_array())
            list = &*it;
    }
    if (list == nullptr)
        return std::nullopt;
    // Elements without a usable `logoFile` are passed over, so a later mod can supply it: [{},
    // {"logoFile": "a.png"}] gives "a.png".
    for (const auto& element : *list) {
        if (!element.is_object())
            continue;
        auto it = element.find("logoFile");
        if (it != element.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

// The match is exact and case-sensitive; other text is an error, with no default kind.
Result<ResourceKind> parse_resource_kind(std::string_view text) {
    if (text == "mods")
        return ResourceKind::mods;
    if (text == "resourcepacks")
        return ResourceKind::resourcepacks;
    if (text == "shaderpacks")
        return ResourceKind::shaderpacks;
    if (text == "configs")
        return ResourceKind::configs;
    return failf("Tipo de recurso inválido: {}", text);
}

std::string_view resource_folder_name(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::mods:
            return "mods";
        case ResourceKind::resourcepacks:
            return "resourcepacks";
        case ResourceKind::shaderpacks:
            return "shaderpacks";
        case ResourceKind::configs:
            // The one folder whose name differs from the kind's text: "configs" is parsed,
            // "config" is on disk.
            return "config";
    }
    return "mods";
}

std::string unicode_lower(std::string_view text) {
    // g_utf8_strdown requires valid UTF-8, and file names on Linux can hold any bytes, so invalid
    // ones are replaced first.
    const std::string valid = text::lossy_utf8(text);
    gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out = lowered != nullptr ? std::string(lowered) : valid;
    // The string was allocated by GLib and must be released with g_free; `out` already holds its
    // own copy.
    g_free(lowered);
    return out;
}

// Expects a name without the disabled suffix, because only the very end is compared. Lowering it
// first lets "Map.JAR" count as a mod. ".json5" needs its own item, since "a.json5" does not end
// with ".json".
bool has_kind_ending(ResourceKind kind, std::string_view name) {
    static constexpr std::array<std::string_view, 4> kMods = {".jar", ".zip", ".litemod", ".nilmod"};
    static constexpr std::array<std::string_view, 1> kPacks = {".zip"};
    static constexpr std::array<std::string_view, 6> kConfigs = {".cfg",   ".toml", ".json",
                                                                 ".json5", ".txt",  ".properties"};
    const std::string lower = unicode_lower(name);
    auto any_of = [&](const auto& endings) {
        return std::any_of(endings.begin(), endings.end(),
                           [&](std::string_view e) { return lower.ends_with(e); });
    };
    switch (kind) {
        case ResourceKind::mods:
            return any_of(kMods);
        case ResourceKind::resourcepacks:
        case ResourceKind::shaderpacks:
            return any_of(kPacks);
        case ResourceKind::configs:
            return any_of(kConfigs);
    }
    return false;
}

// Only composes the path; nothing is looked up or created here, and the folder may be absent.
Result<fs::path> pack_resource_dir(std::string_view pack_id, ResourceKind kind) {
    auto game = config::instance_minecraft_dir(pack_id);
    if (!game)
        return fail(game.error());
    return *game / resource_folder_name(kind);
}

Result<void> validate_sub_path(std::string_view path) {
    // An empty path passes all these tests and stands for the kind's folder itself.
    const bool rooted = !path.empty() && is_separator(path.front());
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    // ".." is refused anywhere in the text, so even "a..b.jar" fails. A zero byte is refused
    // because system calls would end the path there, and the file used would differ from the one
    // checked.
    if (rooted || drive || path.find("..") != std::string_view::npos ||
        path.find('\0') != std::string_view::npos) {
        return fail(std::string(kBadPath));
    }
    return {};
}

// Stricter than validate_sub_path, since the name must denote an entry: "", "a//b", "a/" and "a/."
// pass there and fail here.
Result<void> validate_file_name(std::string_view name) {
    if (auto ok = validate_sub_path(name); !ok)
        return ok;
    for (std::string_view part : split_parts(name)) {
        if (part.empty() || part == ".")
            return fail(std::string(kBadFileName));
    }
    return {};
}

// Does not look for ".." itself, so `rel` must have been validated before. Both separators split,
// so "a\b" ends up as folder "a" and entry "b".
Result<fs::path> join_below(const fs::path& base, std::string_view rel, bool last_is_entry) {
    auto real_folder_or_absent = [](const fs::path& path) {
        struct stat info {};
        // An absent folder is accepted because it may be created later. A link fails even when it
        // leads to a folder, as lstat reports the link.
        return ::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode);
    };
    fs::path joined = base;
    for (std::string_view part : split_parts(rel)) {
        if (part.empty() || part == ".")
            continue;
        // Checks the folder reached so far before going one deeper. For "a/b/c.cfg" that means "a"
        // and "a/b", while "c.cfg" is left to the caller. `base` itself is not examined.
        if (joined != base && !real_folder_or_absent(joined))
            return fail(std::string(kBadPath));
        joined /= std::string(part);
    }
    // When the path names a folder, its last part needs the same check, which the loop has not
    // made.
    if (!last_is_entry && joined != base && !real_folder_or_absent(joined))
        return fail(std::string(kBadPath));
    return joined;
}

namespace {

// The kind's folder, joined with `sub_path` when given, created when missing.
Result<fs::path> open_kind_folder(std::string_view pack_id,
                                  ResourceKind kind,
                                  const std::optional<std::string>& sub_path) {
    if (sub_path) {
        if (auto ok = validate_sub_path(*sub_path); !ok)
            return fail(ok.error());
    }
    auto kind_dir = pack_resource_dir(pack_id, kind);
    if (!kind_dir)
        return fail(kind_dir.error());
    // Without a sub-path the empty text adds no part, and the result is the kind's folder.
    auto dir = join_below(*kind_dir, sub_path.value_or(""), false);
    if (!dir)
        return fail(dir.error());
    std::error_code ec;
    // Comes after join_below, so that no folder is created through a link. A folder that already
    // exists is no error.
    fs::create_directories(*dir, ec);
    if (ec)
        return fail(os_error_text(ec));
    return dir;
}

}  // namespace

Result<std::vector<PackResource>> read_pack_resources(std::string_view pack_id,
                                                      ResourceKind kind,
                                                      const std::optional<std::string>& sub_path) {
    // Listing creates a missing folder, so a pack without one gives an empty list instead of an
    // error.
    auto dir = open_kind_folder(pack_id, kind, sub_path);
    if (!dir)
        return fail(dir.error());
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec)
        return failf("Ler {}", path_text(*dir));

    // Holds the lowered name beside its entry, so sorting does not lower it again at every
    // comparison.
    struct Keyed {
        std::string key;
        PackResource resource;
    };
    std::vector<Keyed> listed;
    // A failed increment makes the iterator equal to `end`, so the loop stops normally and the
    // error is only visible in `ec` afterwards.
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        std::string name = text::lossy_utf8(it->path().filename().string());
        if (name.empty() || name.starts_with('.'))
            continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) {
            // Gone since the folder was read: nothing to show.
            if (errno == ENOENT)
                continue;
            return fail(os_error_text(errno));
        }
        PackResource r;
        r.enabled = !name.ends_with(kDisabledSuffix);
        // The suffix must go before the kind check, which would otherwise see it in place of
        // ".jar" and drop every disabled file.
        if (!r.enabled)
            name.resize(name.size() - kDisabledSuffix.size());
        r.is_folder = S_ISDIR(info.st_mode);
        // Folders are listed whatever their name. A link is not a folder here, so it needs a
        // fitting ending, and its size and time are those of the link.
        if (!r.is_folder && !has_kind_ending(kind, name))
            continue;
        r.size_bytes = r.is_folder ? 0 : static_cast<std::uint64_t>(info.st_size);
        r.modified_at = utc_timestamp(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        r.file_name = std::move(name);
        // Braced initialisers are evaluated from left to right, so the key is made before `r` is
        // moved from. Swapping the two members would break this.
        listed.push_back({unicode_lower(r.file_name), std::move(r)});
    }
    // Without this test, a listing cut short by an error would pass for a complete one.
    if (ec)
        return fail(os_error_text(ec));
    // A stable sort keeps entries with equal keys, such as "A.jar" and "a.jar", in the order the
    // folder gave them.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<PackResource> out;
    out.reserve(listed.size());
    for (auto& k : listed)
        out.push_back(std::move(k.resource));
    return out;
}

Result<fs::path> resolve_pack_resource(std::string_view pack_id,
                                       ResourceKind kind,
                                       std::string_view file_name) {
    if (auto ok = validate_file_name(file_name); !ok)
        return fail(ok.error());
    auto kind_dir = pack_resource_dir(pack_id, kind);
    if (!kind_dir)
        return fail(kind_dir.error());
    auto exact = join_below(*kind_dir, file_name, true);
    if (!exact)
        return fail(exact.error());
    // The exact name comes first, so when both forms exist the enabled one is chosen.
    if (exists_no_follow(*exact))
        return exact;
    // Appended to the text, because the "/" operator would add a new path component. Callers can
    // thus pass the name as listed, without the suffix.
    fs::path disabled = exact->string() + std::string(kDisabledSuffix);
    if (exists_no_follow(disabled))
        return disabled;
    return failf("Recurso não encontrado: {}", file_name);
}

Result<bool> toggle_pack_resource(const fs::path& entry, bool enabled) {
    const std::string name = entry.filename().string();
    const bool disabled = text::is_valid_utf8(name) && name.ends_with(kDisabledSuffix);
    // Work is needed only when the two are equal: a disabled entry to enable, or an enabled one to
    // disable. Otherwise the entry is already as asked, and false reports that nothing changed.
    if (disabled != enabled)
        return false;
    const fs::path folder = entry.parent_path();
    fs::path target;
    if (enabled) {
        std::string plain = name.substr(0, name.size() - kDisabledSuffix.size());
        // A name that is the suffix alone would leave the folder itself as the target.
        if (plain.empty())
            return fail(std::string(kBadFileName));
        target = folder / plain;
    } else {
        target = free_disabled_name(folder, name);
    }
    // If the enabled name is already taken, this fails and both entries stay as they were.
    if (rename_no_replace(entry, target) != 0)
        return failf("Renomear {} para {}", path_text(entry), path_text(target));
    return true;
}

Result<bool> remove_pack_resource(const fs::path& entry) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(entry, ec);
    // Tested before `ec`, because a missing entry may set that as well, and it counts as nothing
    // to remove rather than as a failure.
    if (status.type() == fs::file_type::not_found)
        return false;
    if (ec)
        return fail(os_error_text(ec));
    // symlink_status does not follow links, so a link to a folder skips this branch and only the
    // link is removed, not the contents behind it.
    if (status.type() == fs::file_type::directory) {
        fs::remove_all(entry, ec);
        if (ec)
            return fail(os_error_text(ec));
        return true;
    }
    bool removed = fs::remove(entry, ec);
    if (ec)
        return fail(os_error_text(ec));
    return removed;
}

Result<std::optional<std::string>> read_resource_logo(const fs::path& entry) {
    struct stat info {};
    // A link is not followed: only a file of the pack's own folder is read.
    if (::lstat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::optional<std::string>{};
    {
        // The inner block closes this reader before the searches below open their own. Only a file
        // that cannot be opened is an error; one that is not a usable archive simply has no logo.
        auto probe = archive::Reader::open(entry, archive::Format::zip);
        if (!probe) {
            if (probe.error().find<archive::CannotOpen>() != nullptr)
                return fail(probe.error().message());
            return std::optional<std::string>{};
        }
    }
    // The fixed names are tried in this order, and mcmod.info is read only when neither gives any
    // bytes.
    for (std::string_view name : {"logo.png", "pack.png"}) {
        if (auto bytes = read_capped_entry(entry, name))
            return base64::encode(*bytes);
    }
    auto logo_file = mcmod_logo_file(entry);
    if (!logo_file)
        return std::optional<std::string>{};
    std::string_view stripped = *logo_file;
    // Entry names are compared exactly and normally have no leading slash, so "/assets/logo.png"
    // is looked up as "assets/logo.png". The view refers to `logo_file`, which must outlive it.
    while (stripped.starts_with('/'))
        stripped.remove_prefix(1);
    if (auto bytes = read_capped_entry(entry, stripped))
        return base64::encode(*bytes);
    return std::optional<std::string>{};
}

Result<fs::path> prepare_resource_folder(std::string_view pack_id,
                                         ResourceKind kind,
                                         const std::optional<std::string>& sub_path) {
    if (auto id = config::check_pack_id(pack_id); !id)
        return fail(id.error());
    // Must precede open_kind_folder, which creates folders and would otherwise do so for a pack
    // that is not installed.
    if (!config::is_instance_installed(pack_id))
        return fail(std::string(config::kNotInstalledText));
    return open_kind_folder(pack_id, kind, sub_path);
}

std::optional<std::string> utc_timestamp(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0)
        return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (::gmtime_r(&t, &tm) == nullptr)
        return std::nullopt;
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250000000 gives ".250", 250000
    // gives ".000250" and 1500 gives ".000001500". A whole second gets no fraction.
    if (nanoseconds > 0) {
        if (nanoseconds % 1000000 == 0) {
            out += fmt::format(".{:03}", nanoseconds / 1000000);
        } else if (nanoseconds % 1000 == 0) {
            out += fmt::format(".{:06}", nanoseconds / 1000);
        } else {
            out += fmt::format(".{:09}", nanoseconds);
        }
    }
    out += "+00:00";
    return out;
}

}  // namespace vtx::packs
