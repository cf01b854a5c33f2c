/*
 * Stores, reads, lists and removes the records of installed packs, one instance.json in each
 * pack's folder. Loading, saving and deleting first turn the id into a path through config and
 * stop if that fails, so a refused id never touches the disk. Listing walks the folders and sends
 * each name through load_instance, which puts it under the same checks. Nothing is cached between
 * calls: each one works on the files as they are at that moment.
 */
#include "packs/instance.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"

namespace vtx::packs {
namespace {

// A record far above the largest pack's player-file baseline, far below what would hurt to hold.
constexpr std::size_t kMaxRecordBytes = 64 * 1024 * 1024;

using text::path_text;

}  // namespace

std::string instance_file_text(const Instance& instance) {
    return json::to_pretty(json::to_value(instance));
}

Result<Instance> load_instance(std::string_view pack_id) {
    auto path = config::instance_json_path(pack_id);
    if (!path)
        return fail(path.error());
    auto bytes = atomic_file::read_file(*path, kMaxRecordBytes);
    if (!bytes)
        return failf("Ler {}: {}", path_text(*path), bytes.error().render());
    // Checked before parsing, so that bad bytes are reported as a read failure ("Ler") and not as
    // a malformed record ("Parse").
    if (!text::is_valid_utf8(*bytes))
        return failf("Ler {}: stream did not contain valid UTF-8", path_text(*path));
    auto instance = json::read<Instance>(*bytes);
    if (!instance)
        return failf("Parse {}: {}", path_text(*path), instance.error().render());
    return instance;
}

Result<void> save_instance(const Instance& instance) {
    auto dir = config::instance_dir(instance.id);
    if (!dir)
        return fail(dir.error());
    // The first save of a pack has no folder to write into yet.
    if (auto made = atomic_file::create_dirs(*dir); !made)
        return made;
    return atomic_file::write_atomic(*dir / "instance.json", instance_file_text(instance));
}

Result<void> delete_instance_dir(std::string_view pack_id) {
    auto dir = config::instance_dir(pack_id);
    if (!dir)
        return fail(dir.error());
    std::error_code ec;
    // remove_all takes a link in the folder's place away without following it.
    fs::remove_all(*dir, ec);
    // A missing folder sets no error here, so deleting twice succeeds. A failure partway does not
    // bring back what was already removed.
    if (ec)
        return failf("Remover {}: {}", path_text(*dir), os_error_text(ec));
    return {};
}

Result<std::vector<Instance>> list_installed_instances() {
    const fs::path root = config::instances_dir();
    std::error_code ec;
    // A missing root is the normal state before the first install, so it is told apart here from a
    // root that exists but cannot be opened, which the iterator below reports as an error.
    if (fs::symlink_status(root, ec).type() == fs::file_type::not_found)
        return std::vector<Instance>{};
    fs::directory_iterator it(root, ec);
    if (ec)
        return fail(os_error_text(ec));
    std::vector<Instance> found;
    for (fs::directory_iterator end; it != end;) {
        const fs::path entry = it->path();
        // Kept apart from `ec`, so that trouble with one entry skips that entry and the walk goes
        // on.
        std::error_code type_ec;
        // The status of the entry itself, not of its target: a link to a folder has the type
        // symlink and so fails the directory test below.
        const fs::file_status status = it->symlink_status(type_ec);
        if (type_ec) {
            log::warn(kInstanceLog, "Pasta de instância ignorada {}: {}", path_text(entry),
                      os_error_text(type_ec));
        } else if (status.type() == fs::file_type::directory) {
            const std::string raw = entry.filename().string();
            if (!text::is_valid_utf8(raw)) {
                // Its name as text would name another folder.
                log::warn(kInstanceLog, "Pasta de instância ignorada {}: nome inválido", path_text(entry));
            } else if (auto instance = load_instance(raw)) {
                found.push_back(std::move(*instance));
            }
        }
        // Advanced by hand because the `++` of a for loop would throw on a failed read, while this
        // form reports it through `ec`.
        it.increment(ec);
        if (ec) {
            // The listing cannot go on past a failed read; what was read so far still counts.
            log::warn(kInstanceLog, "Lista de instâncias interrompida em {}: {}", path_text(root),
                      os_error_text(ec));
            break;
        }
    }
    return found;
}

InstanceInfo to_instance_info(const Instance& instance) {
    // `installed` is simply true, since a record is at hand. The source addresses, hashes and
    // player-file list are left out of the view.
    return InstanceInfo{
        .id = instance.id,
        .name = instance.name,
        .pack_version = instance.pack_version,
        .mc_version = instance.mc_version,
        .installed_at = instance.installed_at,
        .last_played = instance.last_played,
        .icon = instance.icon,
        .installed = true,
    };
}

std::string read_pack_version_json(const fs::path& game_dir, std::string_view fallback) {
    auto bytes = atomic_file::read_file(game_dir / "bin" / "version.json");
    if (!bytes || !text::is_valid_utf8(*bytes))
        return std::string(fallback);
    auto info = json::read<TechnicVersionInfo>(*bytes);
    // `minecraft` may be absent from the file without failing the read; it then arrives here as an
    // empty text, which must not replace the fallback.
    if (!info || info->minecraft.empty())
        return std::string(fallback);
    return info->minecraft;
}

}  // namespace vtx::packs
