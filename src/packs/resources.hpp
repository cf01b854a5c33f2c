// The files a player manages inside an installed pack's game folder: mods, resource packs, shader
// packs and configuration files. The rules for the names the pages send, the listing of one folder,
// enabling and disabling by the ".disabled" suffix, deleting, and the logo inside an archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::packs {

namespace fs = std::filesystem;

inline constexpr std::string_view kResourcesLog = "vantorix_lib::core::resource_packs";

inline constexpr std::string_view kDisabledSuffix = ".disabled";
inline constexpr std::string_view kBadPath = "Caminho inválido (directory traversal bloqueado).";
inline constexpr std::string_view kBadFileName = "Nome de arquivo inválido.";

// The largest logo (or mcmod.info) that is read out of an archive: a hostile archive that inflates an
// entry without end is cut off here instead of filling the memory.
inline constexpr std::size_t kMaxLogoEntryBytes = 4 * 1024 * 1024;

enum class ResourceKind { mods, resourcepacks, shaderpacks, configs };

// "mods", "resourcepacks", "shaderpacks" or "configs", exactly; else "Tipo de recurso inválido: {}".
[[nodiscard]] Result<ResourceKind> parse_resource_kind(std::string_view text);

// The folder of a kind inside `.minecraft` ("config" for configs).
[[nodiscard]] std::string_view resource_folder_name(ResourceKind kind);

// Whether a listed file name (already without ".disabled") has one of the kind's endings, compared
// after full Unicode lower-casing.
[[nodiscard]] bool has_kind_ending(ResourceKind kind, std::string_view name);

// instances/{id}/.minecraft/{folder}; the id is checked first.
[[nodiscard]] Result<fs::path> pack_resource_dir(std::string_view pack_id, ResourceKind kind);

// A relative path as text: no drive or device prefix (a letter and a colon, as in "C:x", counts),
// no root ("/" or "\" first), no ".." anywhere and no NUL; inner "/" and "\" are allowed. Purely
// textual, so it holds the same whatever system reads the path. Else kBadPath.
[[nodiscard]] Result<void> validate_sub_path(std::string_view path);

// A file name of the pages: the sub-path rule, then every part (between "/" or "\") a real name, so
// that an empty name, a "." part or a trailing separator, which would stand for a folder on the way,
// is refused with kBadFileName.
[[nodiscard]] Result<void> validate_file_name(std::string_view name);

// `rel` below `base`, with "\" read as "/". Every folder passed on the way that already exists must
// be a real folder, not a link, since a link inside the kind folder could lead anywhere; so must the
// last part, unless it is the entry acted on (`last_is_entry`), which may be a link itself (and is
// then renamed or removed as the link). Fails with kBadPath.
[[nodiscard]] Result<fs::path> join_below(const fs::path& base, std::string_view rel, bool last_is_entry);

// One listed entry.
struct PackResource {
    std::string file_name;  // without a trailing ".disabled"
    bool enabled = true;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> modified_at;
    bool is_folder = false;
    friend bool operator==(const PackResource&, const PackResource&) = default;
};

// The folder of the kind (joined with `sub_path` when given, which must pass validate_sub_path),
// created when missing, listed one level deep: hidden names are skipped, folders always taken,
// files only with the kind's endings; sorted by lower-cased name.
[[nodiscard]] Result<std::vector<PackResource>>
read_pack_resources(std::string_view pack_id, ResourceKind kind, const std::optional<std::string>& sub_path);

// The entry a `fileName` of the pages names: the sub-path rule, then the name rule, then the entry
// named so, else the name plus ".disabled", else "Recurso não encontrado: {}". The name may reach
// into a sub-folder ("lib/x.jar", as the rows of a sub-folder listing are named); validate_file_name
// keeps it from ever standing for the kind folder itself.
[[nodiscard]] Result<fs::path> resolve_pack_resource(std::string_view pack_id,
                                                     ResourceKind kind,
                                                     std::string_view file_name);

// Renames a resolved entry to its enabled or disabled name; false when it already is in that state.
// A disabled name already taken gives "x (2).disabled" ... "x (999).disabled", then "x-.disabled";
// no rename ever replaces an existing entry ("Renomear {} para {}" when it would).
[[nodiscard]] Result<bool> toggle_pack_resource(const fs::path& entry, bool enabled);

// Removes a resolved entry (a folder with its content, a link itself); false when it has vanished.
[[nodiscard]] Result<bool> remove_pack_resource(const fs::path& entry);

// The logo of a resolved archive as base64: "logo.png", else "pack.png", else the `logoFile` of
// mcmod.info. Nothing (no error) for a folder, a file that is not a readable zip, or a missing,
// empty, oversized or unreadable entry; the error is the system's text when the file cannot be opened.
[[nodiscard]] Result<std::optional<std::string>> read_resource_logo(const fs::path& entry);

// The folder the folder command opens, created with its parents. The pack must be installed.
[[nodiscard]] Result<fs::path> prepare_resource_folder(std::string_view pack_id,
                                                       ResourceKind kind,
                                                       const std::optional<std::string>& sub_path);

// RFC 3339 in UTC with "+00:00", the fraction only when not zero (3, 6 or 9 digits, the fewest that
// are exact); nothing before 1970-01-01.
[[nodiscard]] std::optional<std::string> utc_timestamp(std::int64_t seconds, std::int64_t nanoseconds);

// Full Unicode lower-casing of UTF-8 text (ill-formed bytes replaced first).
[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace vtx::packs

template <>
struct vtx::json::Record<vtx::packs::PackResource> {
    using T = vtx::packs::PackResource;
    static constexpr std::string_view name = "PackResource";
    static constexpr auto fields = std::make_tuple(json::field("file_name", &T::file_name),
                                                   json::field("enabled", &T::enabled),
                                                   json::field("size_bytes", &T::size_bytes),
                                                   json::field("modified_at", &T::modified_at),
                                                   json::field("is_folder", &T::is_folder));
};
