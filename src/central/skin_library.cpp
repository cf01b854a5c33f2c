/*
 * Keeps an account's PNG files in one folder per texture kind and username. Each command resolves
 * that folder from the stored session, creating it if needed, and only then touches a file, so
 * nothing on the disk changes without a session. The work blocks on the disk, and load_session may
 * block on the session bus as well.
 */
#include "central/skin_library.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "central/door.hpp"
#include "platform/opener.hpp"

namespace vtx::central {
namespace {

namespace fs = std::filesystem;

// The name must stay a single path component, since library_file joins it to the folder. The test
// for ".." looks anywhere in the name, so "a..b.png" is refused too.
bool valid_texture_file_name(std::string_view name) {
    return name.find_first_of("/\\:") == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string_view kind_word(TextureKind kind) {
    return kind == TextureKind::skin ? "skin" : "capa";
}

// The signed-in account's library folder, created.
Result<fs::path> signed_in_library(TextureKind kind) {
    auto session = load_session();
    if (!session)
        return fail(std::move(session.error()));
    // Loading can succeed with nobody stored; the library commands treat that as an error of its
    // own.
    if (!*session)
        return fail(std::string(kNotSignedInText));
    return library_dir(kind, (*session)->player.username);
}

// The folder of the signed-in account joined with a checked file name.
Result<fs::path> library_file(TextureKind kind, std::string_view filename) {
    // The folder comes before the name check, so a signed-out caller gets the sign-in error even
    // for a bad name.
    auto dir = signed_in_library(kind);
    if (!dir)
        return dir;
    if (!valid_texture_file_name(filename))
        return fail(std::string(kBadTextureFileNameText));
    return *dir / fs::path(std::string(filename));
}

}  // namespace

std::string png_data_url(std::string_view bytes) {
    return fmt::format("data:image/png;base64,{}", base64::encode(bytes));
}

Result<fs::path> library_dir(TextureKind kind, std::string_view username) {
    auto path = library_path(kind, username);
    if (!path) {
        return fail(
            fmt::format("Falha ao criar pasta {}: nome de usuário inválido", library_name(kind)));
    }
    if (auto created = atomic_file::create_dirs(*path); !created) {
        return fail(
            fmt::format("Falha ao criar pasta {}: {}", library_name(kind), created.error().render()));
    }
    return std::move(*path);
}

std::vector<LocalTextureFile> list_local_textures(const fs::path& dir) {
    std::vector<LocalTextureFile> out;
    std::error_code ec;
    // A link placed in the folder that leads elsewhere is not shown: the page gets only the
    // library's own files.
    const fs::path real_dir = fs::canonical(dir, ec);
    // A folder that is missing or cannot be resolved gives an empty list.
    if (ec)
        return out;
    fs::directory_iterator it(dir, ec);
    // An error while advancing ends the loop and keeps what was collected; errors about a single
    // entry go to type_ec and skip just that entry.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        std::error_code type_ec;
        // If canonical fails it returns an empty path, whose parent cannot equal real_dir, so the
        // entry is skipped.
        if (!fs::is_regular_file(path, type_ec) || fs::canonical(path, type_ec).parent_path() != real_dir)
            continue;
        const std::string name = path.filename().string();
        const std::size_t dot = name.rfind('.');
        // The last dot decides and case counts: "a.b.png" is listed, "a.PNG" and ".png" are not.
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "png")
            continue;
        // The name travels to the page as JSON text, which has to be UTF-8. It is passed
        // unaltered, so it can come back as the file name to delete, whereas the path goes through
        // a lossy conversion.
        if (!text::is_valid_utf8(name))
            continue;
        auto bytes = atomic_file::read_file(path);
        if (!bytes)
            continue;
        out.push_back({name, text::lossy_utf8(path.string()), png_data_url(*bytes)});
    }
    return out;
}

Result<std::vector<LocalTextureFile>> list_library(TextureKind kind) {
    auto dir = signed_in_library(kind);
    if (!dir)
        return fail(std::move(dir.error()));
    return list_local_textures(*dir);
}

Result<void> import_library_file(TextureKind kind,
                                     std::span<const std::uint8_t> bytes,
                                     std::string_view filename) {
    auto path = library_file(kind, filename);
    if (!path)
        return fail(std::move(path.error()));
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = atomic_file::write_atomic(*path, content); !written) {
        return fail(
            fmt::format("Falha ao salvar {} local: {}", kind_word(kind), written.error().render()));
    }
    return {};
}

Result<void> delete_library_file(TextureKind kind, std::string_view filename) {
    auto path = library_file(kind, filename);
    if (!path)
        return fail(std::move(path.error()));
    std::error_code ec;
    // Nothing to delete is a success, so a repeated delete does not fail.
    if (!fs::is_regular_file(*path, ec))
        return {};
    // remove answers false without an error when the file vanished after the check; only a real
    // error is reported.
    if (!fs::remove(*path, ec) && ec) {
        return fail(
            fmt::format("Falha ao deletar {} local: {}", kind_word(kind), os_error_text(ec)));
    }
    return {};
}

Result<void> open_library_folder(TextureKind kind) {
    auto dir = signed_in_library(kind);
    if (!dir)
        return fail(std::move(dir.error()));
    if (auto opened = platform::open_in_file_manager(*dir); !opened)
        return fail(opened.error().render());
    return {};
}

}  // namespace vtx::central
