/*
 * Edits the game's options.txt as a list of lines, changing single "key:value" lines and keeping
 * the others in their order. One edit settles the resource pack list against the .zip files in the
 * resourcepacks folder, the other sets the window size. Each reads the file, changes its lines in
 * memory and writes the whole file back, so they must run one after the other.
 * rewrite_options_file does that for the version ids it accepts: packs first, where a failure is
 * only logged, then the window, whose result it returns.
 */
#include "game/options_file.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace vtx::game {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResourcePacksTarget = "vantorix_lib::core::resource_packs";
constexpr std::string_view kCoreLaunchTarget = "vantorix_lib::core::launch";
constexpr std::string_view kResourcePacksKey = "resourcePacks";

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns s.size() when nothing but blanks is left, so callers must test the bound before reading
// a character.
std::size_t skip_blanks(std::string_view s, std::size_t at) {
    while (at < s.size() && is_blank(s[at]))
        ++at;
    return at;
}

struct QuotedString {
    std::string value;
    std::size_t end = 0;  // just after the closing quote
};

// A JSON string starting at the quote at `at`; nothing when it is not well formed.
std::optional<QuotedString> read_quoted(std::string_view s, std::size_t at) {
    // A backslash skips the character after it, so an escaped quote does not end the string. The
    // slice with both its quotes then goes to the JSON parser, which resolves the escapes and
    // rejects malformed ones.
    for (std::size_t i = at + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            auto value = json::parse(s.substr(at, i + 1 - at));
            if (!value || !value->is_string())
                return std::nullopt;
            return QuotedString{value->get<std::string>(), i + 1};
        }
    }
    return std::nullopt;
}

// Where the list of a resourcePacks line ends: the first "]" outside a quoted string, or, when the
// quotes do not pair up (a name written with a bare quote), the first "]" at all.
std::size_t list_end(std::string_view line, std::size_t open) {
    // In ["a]b.zip","c.zip"] the bracket inside the first name is passed over and the last one is
    // returned.
    bool quoted = false;
    for (std::size_t i = open + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ']') {
            return i;
        }
    }
    // Reached when a quote stays open, as in ["a"b.zip"], where the third quote hides the bracket.
    // Without any bracket this gives npos, and the caller treats the list as empty.
    return line.find(']', open + 1);
}

bool contains_name(std::span<const std::string> names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return text::ascii_iequals(n, name); });
}

// Gives the spelling found on disk, which may differ in case from the name asked for. The pointer
// goes into `installed` and holds only while that storage is unchanged.
const std::string* find_installed(std::span<const std::string> installed, std::string_view name) {
    for (const auto& n : installed) {
        if (text::ascii_iequals(n, name))
            return &n;
    }
    return nullptr;
}

bool has_zip_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "pack.ZIP" counts, but a file called just ".zip" does not, because its dot is at position 0.
    return dot != std::string_view::npos && dot > 0 && text::ascii_iequals(name.substr(dot + 1), "zip");
}

// The .zip files of the folder with a valid UTF-8 name, in listing order; none when it cannot be read.
std::vector<std::string> installed_resource_packs(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // A listing error keeps the names found so far. Unpacked pack folders are not counted, since
    // only regular files pass.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        std::string name = it->path().filename().string();
        if (text::is_valid_utf8(name) && has_zip_extension(name))
            out.push_back(std::move(name));
    }
    return out;
}

std::string join(std::span<const std::string> names, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += separator;
        out += names[i];
    }
    return out;
}

}  // namespace

void set_option_line(std::vector<std::string>& lines, std::string_view key, std::string_view value) {
    // The colon belongs to the prefix, so the key "fullscreen" cannot match a longer key that
    // starts the same way. The first match is replaced where it stands, later duplicates stay, and
    // a missing key is added at the end.
    const std::string prefix = std::string(key) + ":";
    std::string line = prefix + std::string(value);
    for (auto& existing : lines) {
        if (existing.starts_with(prefix)) {
            existing = std::move(line);
            return;
        }
    }
    lines.push_back(std::move(line));
}

ResourcePackClass classify_resource_pack(std::string_view name) {
    const std::string lower = text::ascii_lower(name);
    // The longer prefix must be tested first: "modernity-gtnh-ui.zip" also starts with
    // "modernity-gtnh" and would otherwise land in the wrong class.
    if (lower.starts_with("modernity-gtnh-ui"))
        return ResourcePackClass::modernity_ui;
    if (lower.starts_with("modernity-gtnh"))
        return ResourcePackClass::modernity;
    if (lower == "vtx.zip")
        return ResourcePackClass::vtx;
    return ResourcePackClass::other;
}

bool compare_names_ignore_case(std::string_view a, std::string_view b) {
    const std::string la = text::ascii_lower(a);
    const std::string lb = text::ascii_lower(b);
    // Compared as unsigned bytes, so UTF-8 bytes from 0x80 up sort after ASCII whether or not char
    // is signed. Names differing only in ASCII case count as equal.
    return std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

std::vector<std::string> split_resource_pack_list(std::string_view inner) {
    std::vector<std::string> names;
    std::size_t at = 0;
    // Each pass takes one name and moves past its comma. For "a,b.zip", c.zip the quoted branch
    // takes a,b.zip whole and sets `at` to 10; the plain branch then trims the rest to c.zip and
    // sets `at` to 17, beyond the size of 16, which ends the loop.
    while (at <= inner.size()) {
        const std::size_t start = skip_blanks(inner, at);
        if (start < inner.size() && inner[start] == '"') {
            if (auto quoted = read_quoted(inner, start)) {
                const std::size_t after = skip_blanks(inner, quoted->end);
                // The closing quote must be followed by a comma or the end. "a"b.zip" fails this
                // and goes to the plain branch, which strips the outer quotes and yields a"b.zip.
                if (after >= inner.size() || inner[after] == ',') {
                    if (!quoted->value.empty())
                        names.push_back(std::move(quoted->value));
                    at = after + 1;
                    continue;
                }
            }
        }
        // Not one well-formed quoted name: the piece up to the next comma, trimmed, without its quotes.
        std::size_t comma = inner.find(',', at);
        if (comma == std::string_view::npos)
            comma = inner.size();
        std::string_view piece = text::trim_unicode(inner.substr(at, comma - at));
        while (!piece.empty() && piece.front() == '"')
            piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"')
            piece.remove_suffix(1);
        if (!piece.empty())
            names.emplace_back(piece);
        at = comma + 1;
    }
    return names;
}

std::string resource_pack_list_value(std::span<const std::string> names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ',';
        // A JSON string, as the game reads the list: quotes, backslashes and line ends are escaped.
        out += nlohmann::json(names[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += ']';
    return out;
}

std::optional<std::string> resource_packs_of_class(std::span<const std::string> installed,
                                                   ResourcePackClass cls) {
    std::vector<std::string> of_class;
    for (const auto& name : installed) {
        if (classify_resource_pack(name) == cls)
            of_class.push_back(name);
    }
    if (of_class.empty())
        return std::nullopt;
    // The first by name wins, not the newest: of Modernity-GTNH-2.zip and modernity-gtnh-1.zip the
    // second is chosen. The stable sort keeps listing order for names equal but for case.
    std::stable_sort(of_class.begin(), of_class.end(), [](const std::string& a, const std::string& b) {
        return compare_names_ignore_case(a, b);
    });
    return of_class.front();
}

std::vector<std::string> other_resource_packs(std::span<const std::string> installed,
                                              std::span<const std::string> list) {
    std::vector<std::string> out;
    for (const auto& name : installed) {
        if (classify_resource_pack(name) == ResourcePackClass::other && !contains_name(list, name))
            out.push_back(name);
    }
    return out;
}

Result<std::vector<std::string>> read_option_lines(const fs::path& file) {
    auto bytes = atomic_file::read_file(file);
    if (!bytes) {
        // A file that does not exist yet is an empty list of lines. Other errors are passed on, or
        // the callers would write a nearly empty file over options they could not read.
        const OsError* os = bytes.error().find<OsError>();
        if (os != nullptr && os->code == ENOENT)
            return std::vector<std::string>{};
        return fail(std::move(bytes.error()));
    }
    const std::string content = text::lossy_utf8(*bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line end adds no empty line, so "a\nb\n" gives two lines, while blank lines in
    // between are kept.
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = content.size();
        std::string_view line(content.data() + start, end - start);
        // The carriage return goes only when a newline followed it. Since write_option_lines ends
        // lines with "\n" alone, a CRLF file comes back with plain newlines.
        if (!last && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

Result<void> write_option_lines(const fs::path& file, std::span<const std::string> lines) {
    std::string content;
    for (const auto& line : lines) {
        content += line;
        content += '\n';
    }
    return atomic_file::write_atomic(file, content);
}

Result<void> update_resource_pack_order(const fs::path& game_dir) {
    // With no packs installed, or an unreadable folder, options.txt is not even read.
    const std::vector<std::string> installed = installed_resource_packs(game_dir / "resourcepacks");
    if (installed.empty())
        return {};

    const fs::path file = game_dir / "options.txt";
    auto lines = read_option_lines(file);
    if (!lines)
        return fail(std::move(lines.error()));

    // Stays empty when the line is missing, has no closed list or lists nothing; those cases lead
    // to the default order below.
    std::vector<std::string> current;
    for (const auto& line : *lines) {
        if (!line.starts_with("resourcePacks:"))
            continue;
        const std::size_t open = line.find('[');
        if (open != std::string::npos) {
            const std::size_t close = list_end(line, open);
            if (close != std::string::npos) {
                // For resourcePacks:["a.zip"] the brackets are at 14 and 22, so 7 characters from
                // 15 on are taken: the quoted name.
                const std::string_view inner = std::string_view(line).substr(open + 1, close - open - 1);
                if (!text::trim_unicode(inner).empty())
                    current = split_resource_pack_list(inner);
            }
        }
        // Only the first such line counts, the same one set_option_line replaces.
        break;
    }

    std::vector<std::string> wanted;
    // An existing list keeps its order, and installed packs it does not name are not added. Names
    // of class other stay while their file exists.
    if (!current.empty()) {
        std::set<ResourcePackClass> handled;
        for (const auto& name : current) {
            const ResourcePackClass cls = classify_resource_pack(name);
            const std::string* match = find_installed(installed, name);
            if (cls == ResourcePackClass::other) {
                if (match != nullptr)
                    wanted.push_back(*match);
                continue;
            }
            // A special class gets one place, at its first mention; later names of that class are
            // dropped even when installed.
            if (!handled.insert(cls).second)
                continue;
            if (match != nullptr) {
                wanted.push_back(*match);
            } else if (auto best = resource_packs_of_class(installed, cls)) {
                wanted.push_back(std::move(*best));
            }
        }
    } else {
        // Without a list the special classes come first in this fixed order, one pack for each,
        // followed by the others by name. Further packs of a special class are left out.
        for (auto cls :
             {ResourcePackClass::modernity, ResourcePackClass::modernity_ui, ResourcePackClass::vtx}) {
            if (auto best = resource_packs_of_class(installed, cls))
                wanted.push_back(std::move(*best));
        }
        std::vector<std::string> others = other_resource_packs(installed, wanted);
        std::stable_sort(others.begin(), others.end(), [](const std::string& a, const std::string& b) {
            return compare_names_ignore_case(a, b);
        });
        wanted.insert(wanted.end(), others.begin(), others.end());
    }

    // Happens when a list exists but none of its names has an installed match or substitute; the
    // file then stays as it was.
    if (wanted.empty())
        return {};
    // A difference in letter case alone is no reason to write.
    if (!current.empty() &&
        std::ranges::equal(wanted, current, [](const std::string& a, const std::string& b) {
            return text::ascii_iequals(a, b);
        }))
        return {};

    set_option_line(*lines, kResourcePacksKey, resource_pack_list_value(wanted));
    auto written = write_option_lines(file, *lines);
    if (!written)
        return written;
    log::info(kResourcePacksTarget, "Resource packs atualizados em {}: {}", file.string(),
              join(wanted, ", "));
    return {};
}

Result<void> apply_window_options(const fs::path& game_dir,
                                  const LaunchOptions& options,
                                  std::optional<platform::ScreenSize> screen) {
    // With neither option chosen the file is left alone, and the game keeps its own values.
    if (!options.launch_maximized && !options.custom_window)
        return {};
    const fs::path file = game_dir / "options.txt";
    auto lines = read_option_lines(file);
    if (!lines)
        return fail(std::move(lines.error()));

    std::uint32_t width = options.window_width;
    std::uint32_t height = options.window_height;
    // Maximized wins over a custom size. An unknown screen falls back to a default ScreenSize, and
    // the defaults are a lower bound for each side separately; a custom size is written as given.
    if (options.launch_maximized) {
        const platform::ScreenSize size = screen.value_or(platform::ScreenSize{});
        width = std::max(size.width, kDefaultWindowWidth);
        height = std::max(size.height, kDefaultWindowHeight);
    }
    set_option_line(*lines, "fullscreen", "false");
    set_option_line(*lines, "overrideWidth", std::to_string(width));
    set_option_line(*lines, "overrideHeight", std::to_string(height));
    return write_option_lines(file, *lines);
}

Result<void> apply_window_options(const fs::path& game_dir, const LaunchOptions& options) {
    std::optional<platform::ScreenSize> screen;
    // The screen is queried only when its size will be used.
    if (options.launch_maximized)
        screen = platform::primary_screen_size();
    return apply_window_options(game_dir, options, screen);
}

bool rewrites_options_file(std::string_view version_id) {
    // A plain prefix test: "1.7.10" and "1.8.9" match, "1.12.2" does not.
    return version_id.starts_with("1.7") || version_id.starts_with("1.8");
}

Result<void> rewrite_options_file(const fs::path& game_dir,
                                  std::string_view version_id,
                                  const LaunchOptions& options,
                                  std::optional<platform::ScreenSize> screen) {
    if (!rewrites_options_file(version_id))
        return {};
    // A failed pack update is logged and does not keep the window options from being applied.
    if (auto packs = update_resource_pack_order(game_dir); !packs)
        log::warn(kCoreLaunchTarget, "resource packs: {}", packs.error().render());
    return apply_window_options(game_dir, options, screen);
}

}  // namespace vtx::game
