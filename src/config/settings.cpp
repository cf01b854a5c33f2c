#include "config/settings.hpp"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"

namespace vtx::config {
namespace {

namespace fs = std::filesystem;

// Whether the file's metadata can be read at all (in practice: whether it exists).
bool has_metadata(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Reads a settings file whole; the text must be UTF-8 before the JSON reader sees it.
Result<std::string> read_text(const fs::path& path) {
    auto bytes = atomic_file::read_file(path);
    if (!bytes)
        return fail(bytes.error().context(fmt::format("Ler {}", path.string())));
    if (!text::is_valid_utf8(*bytes)) {
        return failf("Ler {}: stream did not contain valid UTF-8", path.string());
    }
    return bytes;
}

// Writes the record as settings.json; the caller holds the file's lock.
Result<void> write_settings(const std::unique_lock<std::mutex>& held, const Settings& settings) {
    const fs::path path = config::settings_path();
    const fs::path folder = path.parent_path();
    if (auto made = atomic_file::create_dirs(folder); !made) {
        return fail(made.error().context(fmt::format("Criar {}", folder.string())));
    }
    std::string text = settings_file_text(settings);
    if (auto written = atomic_file::write_atomic(held, path, text); !written) {
        return fail(written.error().context(fmt::format("Escrever {}", path.string())));
    }
    return {};
}

}  // namespace

std::string derive_nick_uuid(std::string_view nick) {
    auto digest = digest::digest(digest::Algorithm::md5, nick);
    auto& b = digest.bytes;
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x30);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    std::string hex = digest.hex();
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20, 12));
}

std::string settings_file_text(const Settings& settings) {
    return json::to_pretty(json::to_value(settings));
}

std::string pack_settings_file_text(const PackSettings& settings) {
    return json::to_pretty(json::to_value(settings));
}

Result<Settings> Settings::load() {
    const fs::path path = config::settings_path();
    if (!has_metadata(path)) {
        // Checked again under the lock: a save that landed in between is kept, and read below.
        auto lock = atomic_file::lock_file(path);
        if (!has_metadata(path)) {
            Settings defaults;
            if (auto saved = write_settings(lock, defaults); !saved)
                return fail(saved.error());
            return defaults;
        }
    }
    auto text = read_text(path);
    if (!text)
        return fail(text.error());
    auto settings = json::read<Settings>(*text);
    if (!settings)
        return fail(settings.error().context(fmt::format("Parse {}", path.string())));
    if (!settings->nick_uuid) {
        settings->nick_uuid = derive_nick_uuid(settings->nick);
        // Stored only while the file still holds what was read: a save that came in between is
        // newer than this record and wins. The id is answered either way; when it is not stored,
        // the next load derives it again.
        auto lock = atomic_file::lock_file(path);
        if (auto current = atomic_file::read_file(path); current && *current == *text)
            (void)write_settings(lock, *settings);
    }
    return settings;
}

Result<void> Settings::save() const {
    auto lock = atomic_file::lock_file(config::settings_path());
    return write_settings(lock, *this);
}

std::size_t remove_interrupted_saves() {
    std::size_t removed = 0;
    auto clean = [&removed](const fs::path& folder) {
        removed += atomic_file::remove_stale_temporaries(folder);
    };
    // The folder and each folder directly in it.
    auto clean_with_children = [&clean](const fs::path& folder) {
        clean(folder);
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
                clean(it->path());
        }
    };

    const fs::path root = data_root();
    clean(root);
    clean(root / "auth");
    clean(root / "bin");  // the agent jar's download
    clean_with_children(root / "skins");
    clean_with_children(root / "capes");
    clean(versions_dir());
    clean(assets_dir() / "indexes");

    std::error_code ec;
    for (fs::directory_iterator it(instances_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec))
            continue;
        const fs::path game = it->path() / ".minecraft";
        clean(it->path());  // also `instances/skins`, the shared export folder
        clean(game);
        clean(game / "skins");
        clean(game / "config");
        std::error_code walk_ec;
        for (fs::recursive_directory_iterator walk(game / "config", walk_ec), stop; !walk_ec && walk != stop;
             walk.increment(walk_ec)) {
            std::error_code dir_ec;
            if (walk->is_directory(dir_ec) && !walk->is_symlink(dir_ec))
                clean(walk->path());
        }
    }
    return removed;
}

bool is_instance_installed(std::string_view pack_id) {
    auto path = config::instance_json_path(pack_id);
    return path && has_metadata(*path);
}

Result<PackSettings> PackSettings::load(std::string_view pack_id) {
    auto path = config::pack_settings_path(pack_id);
    if (!path)
        return fail(path.error());
    if (!has_metadata(*path))
        return PackSettings{};
    auto text = read_text(*path);
    if (!text)
        return fail(text.error());
    auto settings = json::read<PackSettings>(*text);
    if (!settings)
        return fail(settings.error().context(fmt::format("Parse {}", path->string())));
    return settings;
}

Result<void> PackSettings::save(std::string_view pack_id) const {
    auto path = config::pack_settings_path(pack_id);
    if (!path)
        return fail(path.error());
    // The pack's own errors are the cause's text alone, without a verb or path.
    if (auto made = atomic_file::create_dirs(path->parent_path()); !made)
        return fail(made.error());
    return atomic_file::write_atomic(*path, pack_settings_file_text(*this));
}

Result<void> PackSettings::reset(std::string_view pack_id) {
    auto path = config::pack_settings_path(pack_id);
    if (!path)
        return fail(path.error());
    if (!has_metadata(*path))
        return {};
    auto lock = atomic_file::lock_file(*path);
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec)
        return fail(os_error_text(ec));
    return {};
}

}  // namespace vtx::config
