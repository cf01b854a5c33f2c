// The fake central service's profile cosmetics and nick styles: the cosmetics catalogue with each
// account's owned items and equipped slots, the public cosmetics of a player by uuid, the nick-style
// unlocks (prices, owned keys, the staff bypass, purchases that move the account's cash) and the
// nick-style PATCH, plus the pictures and videos the cosmetics point at under
// "/textures/cosmetics/".
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "support/fake_central.hpp"

namespace vtx::test {

using Json = FakeCentral::Json;

namespace {

// The trailing slash matters: the file route cuts this prefix off the path and uses the rest as
// the key into `files`, so "/textures/cosmetics/frame_gold.png" looks up "frame_gold.png".
constexpr std::string_view kTexturesPrefix = "/textures/cosmetics/";
// The item types that double as equip slots. The public answer loops over this list, while
// own_cosmetic and the equip route compare against the same three names written out, so a new slot
// has to be added in all three places.
constexpr std::array<std::string_view, 3> kCosmeticSlots = {"banner", "frame", "nameplate"};

TestResponse cosmetics_answer(const Json& value, int status = 200) {
    return TestResponse::json(value.dump(), status);
}

// Refusals are a JSON object with a single "detail" text; the status carries the kind of failure.
TestResponse cosmetics_refusal(int status, std::string text) {
    return cosmetics_answer(Json{{"detail", std::move(text)}}, status);
}

// ---- a small PNG writer for the pictures: stored (uncompressed) deflate blocks --------------------

std::uint32_t png_crc32(std::string_view bytes, std::uint32_t crc = 0) {
    crc = ~crc;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores integers with the high byte first: 240 becomes 00 00 00 F0.
void png_put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A chunk is length, type, data, CRC. The length counts the data alone, while the CRC covers type
// and data together, which is why both are joined in `body` first. Empty data is valid and gives
// length 0, as for IEND.
void png_put_chunk(std::string& out, std::string_view type, std::string_view data) {
    png_put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    out.append(body);
    png_put_u32(out, png_crc32(body));
}

struct PngRgba {
    std::uint8_t r, g, b, a;
};

// Builds a whole RGBA PNG by calling `pixel(x, y)` row by row from the top left. The pixels go
// into a zlib stream without compression, so no deflate library is needed and the output is
// slightly larger than the raw pixels.
template <class Pixel>
std::string rgba_png(std::uint32_t width, std::uint32_t height, Pixel pixel) {
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each PNG row starts with a filter byte; 0 means the row is stored unfiltered. A row is
        // therefore width * 4 + 1 bytes, 961 for the 240 pixel banner.
        raw.push_back('\0');
        for (std::uint32_t x = 0; x < width; ++x) {
            const PngRgba p = pixel(x, y);
            raw.push_back(static_cast<char>(p.r));
            raw.push_back(static_cast<char>(p.g));
            raw.push_back(static_cast<char>(p.b));
            raw.push_back(static_cast<char>(p.a));
        }
    }
    // The two-byte zlib header that has to precede the deflate blocks.
    std::string z = "\x78\x01";
    // A stored block has a 16-bit length, so the data is cut into pieces of at most 65535 bytes.
    // The banner has 80 * 961 = 76880 bytes and becomes two blocks, of 65535 and 11345. The `at ==
    // 0` test lets empty data still produce one block, since a deflate stream needs a final one.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The lowest bit marks the last block, and the zero bits above it select the stored type.
        // A decoder would read on past the data if the last block did not carry the mark.
        z.push_back(at + n >= raw.size() ? '\x01' : '\x00');
        // The length goes low byte first, followed by its bitwise complement, which decoders
        // check. This is the opposite byte order from the PNG fields around it.
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        if (raw.empty())
            break;
    }
    // Adler-32 over the uncompressed bytes, not over the blocks. It closes the zlib stream and is
    // written high byte first, with `b` in the upper half.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    png_put_u32(z, (b << 16) | a);

    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    png_put_u32(header, width);
    png_put_u32(header, height);
    // Bit depth 8 and colour type 6 (RGBA), then the default compression, filter and no
    // interlacing. The explicit length 5 is needed because the literal contains zero bytes;
    // without it the append would stop after two.
    header.append("\x08\x06\x00\x00\x00", 5);
    png_put_chunk(out, "IHDR", header);
    png_put_chunk(out, "IDAT", z);
    png_put_chunk(out, "IEND", "");
    return out;
}

// Linear blend from `from` at 0 to `to` at `span`, in whole numbers. It multiplies before dividing
// to keep precision, and the casts to int let a falling range work: png_mix(110, 70, 120, 240) is
// 110 + (-40 * 120) / 240 = 90. `span` must not be zero, and `at` must not exceed it or the result
// can leave the range and wrap in the byte.
std::uint8_t png_mix(int from, int to, std::uint32_t at, std::uint32_t span) {
    return static_cast<std::uint8_t>(from + (to - from) * static_cast<int>(at) / static_cast<int>(span));
}

// A wide banner: an evening sky over a green band.
std::string banner_png() {
    return rgba_png(240, 80, [](std::uint32_t x, std::uint32_t y) {
        // Rows 59 to 79 are the band. The sky blends vertically over a span of 58, so its last row
        // reaches the end colour exactly.
        if (y > 58)
            return PngRgba{20, png_mix(110, 70, x, 240), 60, 255};
        return PngRgba{png_mix(30, 120, x, 240), png_mix(40, 60, y, 58), png_mix(120, 200, y, 58), 255};
    });
}

// A square frame: a golden ring, transparent inside and outside.
std::string frame_png() {
    return rgba_png(96, 96, [](std::uint32_t x, std::uint32_t y) {
        const int dx = static_cast<int>(x) - 48, dy = static_cast<int>(y) - 48;
        // The squared distance from the centre avoids a square root. Pixels with d2 from 1600 to
        // 2209 form the ring; the corner (0, 0) has 4608 and stays transparent, as does the centre
        // with 0.
        const int d2 = dx * dx + dy * dy;
        if (d2 < 40 * 40 || d2 > 47 * 47)
            return PngRgba{0, 0, 0, 0};
        return PngRgba{250, png_mix(200, 150, y, 96), 40, 255};
    });
}

// A nameplate's still picture: a teal to violet strip.
std::string nameplate_png() {
    return rgba_png(200, 40, [](std::uint32_t x, std::uint32_t) {
        return PngRgba{png_mix(20, 140, x, 200), png_mix(180, 60, x, 200), png_mix(160, 240, x, 200), 255};
    });
}

// The catalogue after a reset. Items either describe their look in `data` (colours, animation) or
// point at a picture with kind "image"; those urls must match the names that Cosmetics::reset puts
// in `files`, or the picture answers 404. "essential_wings" has a type that is no slot and null
// data, so it can be owned but the equip route refuses it. In these initialisers a list of two
// plain strings stays an array, while a list made up of string-keyed pairs becomes an object.
Json default_cosmetics_catalog() {
    return Json::array({
        Json{{"id", "banner_aurora"},
             {"name", "Aurora Boreal"},
             {"type", "banner"},
             {"data",
              {{"sky", {"#0b1d3a", "#1e3a8a"}},
               {"terrain", {"#065f46", "#022c22"}},
               {"glow", "#34d399"},
               {"animation", "aurora"}}},
             {"price", 300},
             {"min_level", 0},
             {"is_new", false},
             {"created_at", "2024-03-01T12:00:00Z"}},
        Json{{"id", "banner_pixel"},
             {"name", "Céu Pixelado"},
             {"type", "banner"},
             {"data", {{"kind", "image"}, {"url", "/textures/cosmetics/banner_pixel.png"}}},
             {"price", 500},
             {"min_level", 0},
             {"is_new", true},
             {"created_at", "2024-05-01T12:00:00Z"}},
        Json{
            {"id", "frame_neon"},
            {"name", "Neon Giratório"},
            {"type", "frame"},
            {"data",
             {{"gradient", {"#22d3ee", "#a855f7"}}, {"glow", true}, {"thickness", 4}, {"animation", "spin"}}},
            {"price", 200},
            {"min_level", 0},
            {"is_new", false},
            {"created_at", "2024-03-01T12:00:00Z"}},
        Json{{"id", "frame_ruby"},
             {"name", "Rubi"},
             {"type", "frame"},
             {"data", {{"gradient", {"#ef4444", "#f97316"}}, {"thickness", 3}}},
             {"price", 150},
             {"min_level", 0},
             {"is_new", true},
             {"created_at", "2024-05-02T12:00:00Z"}},
        Json{{"id", "frame_gold"},
             {"name", "Coroa Dourada"},
             {"type", "frame"},
             {"data", {{"kind", "image"}, {"url", "/textures/cosmetics/frame_gold.png"}}},
             {"price", 400},
             {"min_level", 5},
             {"is_new", false},
             {"created_at", "2024-03-01T12:00:00Z"}},
        Json{{"id", "nameplate_wave"},
             {"name", "Onda"},
             {"type", "nameplate"},
             {"data", {{"kind", "image"}, {"url", "/textures/cosmetics/nameplate_wave/static.png"}}},
             {"price", 350},
             {"min_level", 0},
             {"is_new", false},
             {"created_at", "2024-03-01T12:00:00Z"}},
        Json{{"id", "essential_wings"},
             {"name", "Asas"},
             {"type", "essential"},
             {"data", nullptr},
             {"price", 900},
             {"min_level", 0},
             {"is_new", false},
             {"created_at", "2024-03-01T12:00:00Z"}},
    });
}

// The key names are used twice: unlock_price looks them up, and the nick-unlocks route sends them
// to the client unchanged. "price" is the fallback for fonts and for effects without a price of
// their own.
Json default_nick_prices() {
    return Json{{"price", 250},
                {"prism_price", 1000},
                {"gradient_price", 800},
                {"gummy_price", 800},
                {"color_price", 500}};
}

}  // namespace

// State shared by the route handlers and the test-side setters. `mutex` guards everything in it,
// but the methods do not take it: callers hold it around reset, item, equipped_json and
// unlock_price. The exception is the first reset, made before the routes exist.
struct FakeCentral::Cosmetics {
    std::mutex mutex;
    Json catalog = default_cosmetics_catalog();
    Json prices = default_nick_prices();
    // While false, own_cosmetic leaves a newly owned item unequipped even when its caller asks for
    // equipping.
    bool auto_equip = true;
    // Answers of the unlock purchase with {ok: false, detail} instead of a purchase, when set.
    std::optional<std::string> unlock_refusal;
    // What one account has, beyond the account record itself. Most lookups use operator[], so an
    // account without an entry gets an empty holder on first use.
    struct Holder {
        std::set<std::string> owned;
        std::map<std::string, std::string> equipped;  // slot → item id
        // Keys have the form the purchase route builds: "color:custom", "font:<id>" or
        // "effect:<id>".
        std::set<std::string> nick_keys;
        bool staff_bypass = false;
        Json extras = Json::object();  // badges, role_badge, account_stats of the public answer
    };
    std::map<std::int64_t, Holder> holders;
    std::map<std::string, Json> others;  // public answers of players without an account, by uuid
    std::map<std::string, std::pair<std::string, std::string>> files;  // name → bytes, type

    // Puts back the defaults and drops every holder, so references into `holders` or pointers from
    // item() do not survive it. The three default pictures are drawn again because `files` is
    // emptied too.
    void reset() {
        catalog = default_cosmetics_catalog();
        prices = default_nick_prices();
        auto_equip = true;
        unlock_refusal.reset();
        holders.clear();
        others.clear();
        files.clear();
        files["banner_pixel.png"] = {banner_png(), "image/png"};
        files["frame_gold.png"] = {frame_png(), "image/png"};
        files["nameplate_wave/static.png"] = {nameplate_png(), "image/png"};
    }

    // Linear search by id, null when there is none. The pointer goes into `catalog`, so it is good
    // only while the lock is held and the catalogue is not replaced.
    const Json* item(std::string_view id) const {
        for (const Json& entry : catalog) {
            if (entry.value("id", std::string()) == id)
                return &entry;
        }
        return nullptr;
    }

    // {id, name, data} of an item, or null.
    Json equipped_json(const Holder& holder, std::string_view slot) const {
        const auto it = holder.equipped.find(std::string(slot));
        if (it == holder.equipped.end())
            return nullptr;
        // A scenario can replace the catalogue while an account still wears an item that is gone
        // from it; such a slot reads as empty.
        const Json* entry = item(it->second);
        if (entry == nullptr)
            return nullptr;
        return Json{
            {"id", entry->at("id")}, {"name", entry->at("name")}, {"data", entry->value("data", Json())}};
    }

    // Picks the price field for an unlock: ("effect", "prism") reads "prism_price", 1000 by
    // default, while another effect or a font reads "price", 250. A field missing from `prices`
    // costs 0.
    std::int64_t unlock_price(std::string_view kind, std::string_view id) const {
        std::string name = "price";
        if (kind == "color")
            name = "color_price";
        else if (kind == "effect" && (id == "prism" || id == "gradient" || id == "gummy"))
            name = std::string(id) + "_price";
        return prices.value(name, std::int64_t{0});
    }
};

// Applies a partial scenario: keys that are absent leave their part of the state as it was. It
// works on the state that install_cosmetics_routes creates, so that must have run first.
void FakeCentral::set_cosmetics(const Json& scenario) {
    Cosmetics& c = *cosmetics_;
    // The ids of the accounts named by e-mail, read before this lock is taken.
    std::map<std::string, std::int64_t> ids;
    if (scenario.contains("accounts")) {
        // The e-mails are resolved in a separate step so that the two locks are not nested here.
        // An e-mail without an account gets no id, and its scenario entry is skipped without an
        // error.
        with_lock([&] {
            for (const auto& [email, _] : scenario.at("accounts").items()) {
                if (const AccountRef ref = account_ref(email); ref.account != nullptr)
                    ids[email] = ref.id;
            }
        });
    }
    std::lock_guard lock(c.mutex);
    // The reset has to come first, so that the rest of the same scenario is applied on top of
    // fresh defaults instead of being wiped.
    if (scenario.value("reset", false))
        c.reset();
    if (scenario.contains("catalog"))
        c.catalog = scenario.at("catalog");
    // Prices are merged name by name, unlike the catalogue, which is replaced whole. Giving just
    // "color_price" keeps the other prices.
    if (scenario.contains("prices")) {
        for (const auto& [name, value] : scenario.at("prices").items())
            c.prices[name] = value;
    }
    if (scenario.contains("auto_equip"))
        c.auto_equip = scenario.at("auto_equip").get<bool>();
    // A string turns the refusal on; another value, such as null, turns it off again.
    if (scenario.contains("unlock_refusal")) {
        const Json& text = scenario.at("unlock_refusal");
        c.unlock_refusal =
            text.is_string() ? std::optional<std::string>(text.get<std::string>()) : std::nullopt;
    }
    for (const auto& [email, id] : ids) {
        const Json& a = scenario.at("accounts").at(email);
        Cosmetics::Holder& holder = c.holders[id];
        // "owned" replaces the set, so it must be handled before "equipped", which adds the worn
        // items to it. With owned ["frame_ruby"] and equipped {"frame": "frame_gold"}, the account
        // ends up owning both.
        if (a.contains("owned"))
            holder.owned = a.at("owned").get<std::set<std::string>>();
        if (a.contains("equipped")) {
            holder.equipped.clear();
            for (const auto& [slot, item] : a.at("equipped").items()) {
                holder.equipped[slot] = item.get<std::string>();
                holder.owned.insert(item.get<std::string>());
            }
        }
        if (a.contains("nick_unlocks"))
            holder.nick_keys = a.at("nick_unlocks").get<std::set<std::string>>();
        if (a.contains("staff_bypass"))
            holder.staff_bypass = a.at("staff_bypass").get<bool>();
        // Stored as given and used by the public answer in place of what it would derive from the
        // account record.
        for (const char* name : {"badges", "role_badge", "account_stats"}) {
            if (a.contains(name))
                holder.extras[name] = a.at(name);
        }
    }
    if (scenario.contains("players")) {
        for (const auto& [uuid, answer] : scenario.at("players").items())
            c.others[uuid] = answer;
    }
    if (scenario.contains("files")) {
        for (const auto& [name, file] : scenario.at("files").items()) {
            // Bytes that fail to decode are stored as an empty file, so the name still resolves
            // and is served with no content.
            auto bytes = base64::decode(file.at("base64").get<std::string>());
            c.files[name] = {bytes ? *bytes : std::string(), file.value("type", "application/octet-stream")};
        }
    }
}

// Gives an item to an account and returns the purchase-style answer, or null for an id not in the
// catalogue. No cash moves here. It takes the cosmetics mutex, which is not recursive, so it must
// not be called while that is held. A first "frame_ruby" with `equip` set and auto_equip on fills
// the frame slot; a second call reports already_owned and leaves the slots alone.
Json FakeCentral::own_cosmetic(std::int64_t account_id, std::string_view item_id, bool equip) {
    Cosmetics& c = *cosmetics_;
    std::lock_guard lock(c.mutex);
    const Json* entry = c.item(item_id);
    if (entry == nullptr)
        return nullptr;
    Cosmetics::Holder& holder = c.holders[account_id];
    const std::string kind = entry->value("type", std::string());
    // Has to be read before the insert below, which would make it true in every case.
    const bool already = holder.owned.contains(std::string(item_id));
    holder.owned.insert(std::string(item_id));
    const bool slot = kind == "banner" || kind == "frame" || kind == "nameplate";
    const bool equipped = equip && c.auto_equip && slot && !already;
    if (equipped)
        holder.equipped[kind] = std::string(item_id);
    return Json{{"item_id", item_id},        {"item_name", entry->at("name")},
                {"cosmetic_type", kind},     {"cosmetic_data", entry->value("data", Json())},
                {"auto_equipped", equipped}, {"already_owned", already}};
}

// Returns slot to item id for a test to check. An unknown e-mail and an account without a holder
// both give an empty object, and looking does not create a holder.
Json FakeCentral::equipped_cosmetics(std::string_view email) const {
    std::optional<std::int64_t> id;
    with_lock([&] {
        if (const AccountRef ref = account_ref(email); ref.account != nullptr)
            id = ref.id;
    });
    Cosmetics& c = *cosmetics_;
    std::lock_guard lock(c.mutex);
    Json out = Json::object();
    if (!id || !c.holders.contains(*id))
        return out;
    for (const auto& [slot, item] : c.holders.at(*id).equipped)
        out[slot] = item;
    return out;
}

void FakeCentral::install_cosmetics_routes() {
    cosmetics_ = std::make_shared<Cosmetics>();
    cosmetics_->reset();
    // The handlers capture this shared pointer by value, so the state lives as long as they do and
    // is the same object the setters reach through `cosmetics_`.
    auto c = cosmetics_;

    serve("GET", "/api/cosmetics/catalog", signed_in([c](const TestRequest&, AccountRef me) {
              const std::int64_t id = me.id;
              std::lock_guard lock(c->mutex);
              const Cosmetics::Holder& holder = c->holders[id];
              Json items = Json::array();
              // Each entry is copied on purpose: "owned" depends on who asks and must not end up
              // in the shared catalogue.
              for (Json entry : c->catalog) {
                  entry["owned"] = holder.owned.contains(entry.value("id", std::string()));
                  items.push_back(std::move(entry));
              }
              return cosmetics_answer(Json{{"items", std::move(items)}});
          }));

    serve("POST", "/api/cosmetics/equip", signed_in([c](const TestRequest& r, AccountRef me) {
              const std::int64_t id = me.id;
              // Parsing with exceptions off turns malformed JSON into a discarded value, which is
              // not an object and so falls into the 422 below.
              const Json body = Json::parse(r.body, nullptr, false);
              if (!body.is_object() || !body.contains("item_id") || !body.contains("type") ||
                  !body.at("type").is_string())
                  return cosmetics_refusal(422, "Corpo inválido.");
              const std::string kind = body.at("type").get<std::string>();
              if (kind != "banner" && kind != "frame" && kind != "nameplate")
                  return cosmetics_refusal(400, "Tipo de cosmético inválido.");
              std::lock_guard lock(c->mutex);
              Cosmetics::Holder& holder = c->holders[id];
              // A null item_id empties the slot, and succeeds even if it was already empty.
              if (body.at("item_id").is_null()) {
                  holder.equipped.erase(kind);
                  return cosmetics_answer(Json{{"ok", true}, {"type", kind}, {"item_id", nullptr}});
              }
              const std::string item = body.at("item_id").get<std::string>();
              const Json* entry = c->item(item);
              // An item of another type counts as not found: "banner_pixel" sent with type "frame"
              // gives 404, before ownership is looked at.
              if (entry == nullptr || entry->value("type", std::string()) != kind)
                  return cosmetics_refusal(404, "Cosmético não encontrado.");
              if (!holder.owned.contains(item))
                  return cosmetics_refusal(403, "Você não possui este cosmético.");
              holder.equipped[kind] = item;
              return cosmetics_answer(Json{{"ok", true}, {"type", kind}, {"item_id", item}});
          }));

    // Public: no token needed; the uuid is the one segment between the prefix and "/cosmetics".
    serve_prefix("GET", "/api/player/", [this, c](const TestRequest& r) {
        constexpr std::string_view prefix = "/api/player/", suffix = "/cosmetics";
        // The length test rejects an empty uuid and also paths where prefix and suffix share a
        // slash. "/api/player/cosmetics" has 21 characters against 12 + 10, so the subtraction
        // below would wrap around. "/api/player/abc/cosmetics" has 25 and yields "abc".
        if (!r.path.ends_with(suffix) || r.path.size() <= prefix.size() + suffix.size())
            return cosmetics_refusal(404, "Not Found");
        const std::string uuid = r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size());
        if (uuid.find('/') != std::string::npos)
            return cosmetics_refusal(404, "Not Found");
        // Looked up before the cosmetics lock is taken. A real account wins over an entry in
        // `others` with the same uuid.
        const auto player = player_by_uuid(uuid);
        std::lock_guard lock(c->mutex);
        if (!player) {
            const auto other = c->others.find(uuid);
            if (other == c->others.end())
                return cosmetics_refusal(404, "Jogador não encontrado");
            return cosmetics_answer(other->second);
        }
        const auto& [id, record] = *player;
        const Cosmetics::Holder& holder = c->holders[id];
        Json answer = Json::object();
        // Every slot is present in the answer, with null when nothing is worn.
        for (std::string_view slot : kCosmeticSlots)
            answer[std::string(slot)] = c->equipped_json(holder, slot);
        for (const char* name : {"nick_color", "nick_effect", "nick_font", "nick_prism_stops"})
            answer[name] = record.value(name, Json());
        Json badges = Json::array();
        // Badges in the account record are bare values, so each serves as both id and name. A
        // scenario's own "badges" replaces this whole list.
        for (const Json& badge : record.value("badges", Json::array()))
            badges.push_back(Json{{"id", badge}, {"name", badge}, {"description", ""}});
        answer["badges"] = holder.extras.value("badges", badges);
        // Unlike the slots, this key is left out when no scenario set it.
        if (holder.extras.contains("role_badge"))
            answer["role_badge"] = holder.extras.at("role_badge");
        answer["account_stats"] = holder.extras.value(
            "account_stats", Json{{"total_playtime_seconds", record.value("total_playtime_seconds", 0)},
                                  {"account_level", record.value("account_level", 1)},
                                  {"account_xp", record.value("account_xp", 0)},
                                  {"account_xp_next", record.value("account_xp_next", 100)}});
        return cosmetics_answer(answer);
    });

    serve("GET", "/api/player/nick-unlocks", signed_in([c](const TestRequest&, AccountRef me) {
              const std::int64_t id = me.id;
              std::lock_guard lock(c->mutex);
              const Cosmetics::Holder& holder = c->holders[id];
              Json answer = Json{{"owned_keys", holder.nick_keys}};
              // The prices are spread into the top level of the answer, beside "owned_keys", not
              // nested under a key of their own.
              for (const auto& [name, value] : c->prices.items())
                  answer[name] = value;
              answer["staff_bypass"] = holder.staff_bypass;
              return cosmetics_answer(answer);
          }));

    serve("POST", "/api/player/nick-unlocks/purchase", signed_in([c](const TestRequest& r, AccountRef me) {
              const std::int64_t id = me.id;
              Account& account = *me.account;
              const Json body = Json::parse(r.body, nullptr, false);
              if (!body.is_object() || !body.contains("kind") || !body.at("kind").is_string() ||
                  !body.contains("item_id"))
                  return cosmetics_refusal(422, "Corpo inválido.");
              std::lock_guard lock(c->mutex);
              // The forced refusal answers with status 200 and ok false, and comes before kind,
              // ownership and cash are checked, so a test sees it for any well-formed request.
              if (c->unlock_refusal)
                  return cosmetics_answer(Json{{"ok", false}, {"detail", *c->unlock_refusal}});
              const std::string kind = body.at("kind").get<std::string>();
              // item_id must be present but may be null, which suits a colour purchase, whose key
              // does not depend on it. Fonts and effects with an empty id are refused below.
              const std::string item =
                  body.at("item_id").is_string() ? body.at("item_id").get<std::string>() : "";
              std::string key;
              if (kind == "color")
                  key = "color:custom";
              else if ((kind == "font" || kind == "effect") && !item.empty())
                  key = kind + ":" + item;
              else
                  return cosmetics_refusal(400, "Desbloqueio inválido.");
              Cosmetics::Holder& holder = c->holders[id];
              // Checked before the price, so buying the same style twice gives 409 and costs
              // nothing.
              if (holder.nick_keys.contains(key))
                  return cosmetics_refusal(409, "Estilo já desbloqueado.");
              const std::int64_t price = c->unlock_price(kind, item);
              if (account.cash < price)
                  return cosmetics_refusal(400, "Cash insuficiente para este desbloqueio.");
              // Cash and key change together once every check has passed. With 1000 cash, the
              // effect "gradient" at 800 leaves 200 and adds "effect:gradient"; cash equal to the
              // price is enough.
              account.cash -= price;
              holder.nick_keys.insert(key);
              return cosmetics_answer(
                  Json{{"ok", true}, {"key", key}, {"cash", account.cash}, {"price", price}});
          }));

    serve("PATCH", "/api/player/nick-color", signed_in([](const TestRequest& r, AccountRef me) {
              Account& account = *me.account;
              const Json body = Json::parse(r.body, nullptr, false);
              if (!body.is_object())
                  return cosmetics_refusal(422, "Corpo inválido.");
              // Setting a key on a JSON value that is neither an object nor null throws, so
              // anything else is replaced by an empty object first.
              if (!account.player.is_object())
                  account.player = Json::object();
              Json answer = Json{{"ok", true}};
              for (const char* name : {"nick_color", "nick_effect", "nick_font", "nick_prism_stops"}) {
                  // A field missing from the body is written as null, not kept, so a client has to
                  // send all four to preserve them.
                  const Json value = body.value(name, Json());
                  account.player[name] = value;
                  answer[name] = value;
              }
              return cosmetics_answer(answer);
          }));

    serve_prefix("GET", std::string(kTexturesPrefix), [c](const TestRequest& r) {
        std::lock_guard lock(c->mutex);
        const auto it = c->files.find(r.path.substr(kTexturesPrefix.size()));
        if (it == c->files.end())
            return cosmetics_refusal(404, "Arquivo não encontrado.");
        TestResponse file = TestResponse::text(it->second.first);
        // Assigning the headers replaces those of the plain text answer, so the stored type is
        // what the client sees. The open origin header lets a web page on another origin read the
        // file.
        file.headers = {{"Content-Type", it->second.second}, {"Access-Control-Allow-Origin", "*"}};
        return file;
    });
}

}  // namespace vtx::test
