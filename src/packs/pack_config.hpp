// The configuration files of an installed pack (its game folder's `config` folder) as text, and the
// address, label and event of the editor window that edits them (the command opens the window).
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vtx::packs {

inline constexpr std::string_view kConfigEditorLabel = "config-editor-window";
inline constexpr std::string_view kOpenConfigFileEvent = "open-config-file";

// The file's whole text. The pack must be installed ("Serverpack não instalado."), the name must pass
// the sub-path rule and name a file below `config` ("Nome de arquivo inválido." for an empty name or
// part); no regular file there → "Arquivo de configuração não encontrado."; a failed read or bytes
// that are not UTF-8 → "Erro ao ler arquivo: {}".
[[nodiscard]] Result<std::string> read_pack_config(std::string_view pack_id, std::string_view file_name);

// Replaces the file's content with `content`'s bytes, unchanged, atomically (a temporary file beside
// it, renamed over it); folders are not created. The checks of reading; a failed write (also a
// missing sub-folder, or a folder or link in the file's place) → "Erro ao salvar arquivo: {}".
[[nodiscard]] Result<void> save_pack_config(std::string_view pack_id,
                                            std::string_view file_name,
                                            std::string_view content);

// Form encoding of the UTF-8 bytes: ASCII letters, digits and "-", ".", "_", "~" stay, a space becomes
// "+", every other byte "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string form_encode(std::string_view text);

// "config-editor.html?packId={}&fileName={}" (both form-encoded), plus "&repo=1" when `repo`.
[[nodiscard]] std::string config_editor_address(std::string_view pack_id,
                                                std::string_view file_name,
                                                bool repo);

}  // namespace vtx::packs
