/*
 * Reads and replaces one configuration file of an installed pack and builds the query address of
 * its editor. Reading and saving both get their path from config_file_path, which stops at the
 * first failed check. Each then inspects the final entry itself with lstat before handing the path
 * to atomic_file.
 */
#include "packs/pack_config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "packs/resources.hpp"

namespace vtx::packs {
namespace {

// Far above any configuration file a mod writes; the editor holds the whole text anyway.
constexpr std::size_t kMaxConfigBytes = 16 * 1024 * 1024;

// The checks both commands share, in their order, and the file's path.
Result<fs::path> config_file_path(std::string_view pack_id, std::string_view file_name) {
    if (auto id = config::check_pack_id(pack_id); !id)
        return fail(id.error());
    // The id is checked first because it is then used to look the pack up.
    if (!config::is_instance_installed(pack_id))
        return fail(std::string(config::kNotInstalledText));
    if (auto ok = validate_file_name(file_name); !ok)
        return fail(ok.error());
    auto dir = pack_resource_dir(pack_id, ResourceKind::configs);
    if (!dir)
        return fail(dir.error());
    // With last_is_entry true, join_below leaves the last part unexamined, so the callers must
    // check it.
    return join_below(*dir, file_name, true);
}

}  // namespace

Result<std::string> read_pack_config(std::string_view pack_id, std::string_view file_name) {
    auto path = config_file_path(pack_id, file_name);
    if (!path)
        return fail(path.error());
    struct stat info {};
    // lstat does not follow links, so a link is reported as not found, like a folder.
    if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail("Arquivo de configuração não encontrado.");
    auto bytes = atomic_file::read_file(*path, kMaxConfigBytes);
    if (!bytes)
        return failf("Erro ao ler arquivo: {}", bytes.error().render());
    if (!text::is_valid_utf8(*bytes))
        return fail("Erro ao ler arquivo: stream did not contain valid UTF-8");
    return bytes;
}

Result<void> save_pack_config(std::string_view pack_id,
                              std::string_view file_name,
                              std::string_view content) {
    auto path = config_file_path(pack_id, file_name);
    if (!path)
        return fail(path.error());
    // The rename would put a file in place of a link or an empty folder: only a file is replaced.
    struct stat info {};
    // A failed lstat does not stop the save: a name with no file yet goes on to the write.
    if (::lstat(path->c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail("Erro ao salvar arquivo: not a regular file");
    if (auto written = atomic_file::write_atomic(*path, content); !written)
        return failf("Erro ao salvar arquivo: {}", written.error().render());
    return {};
}

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15. "ç" is C3 A7 and
        // becomes "%C3%A7".
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                           b == '-' || b == '.' || b == '_' || b == '~';
        if (plain) {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string config_editor_address(std::string_view pack_id, std::string_view file_name, bool repo) {
    // Encoding turns "&" and "=" inside a name into escapes, so they cannot split the query.
    return fmt::format("config-editor.html?packId={}&fileName={}{}", form_encode(pack_id),
                       form_encode(file_name), repo ? "&repo=1" : "");
}

}  // namespace vtx::packs
