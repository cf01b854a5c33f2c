// Build-time generator of the embedded front-end files: makes the feature bundles from their module
// files, compresses every file of the front-end folder with Brotli and writes a C++ source holding
// the table, sorted by key.
//
//   vtx_embed_frontend [--quality N] OUTPUT.cpp FRONTEND_DIR
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <brotli/encode.h>

#include "front/bundles.hpp"

namespace fs = std::filesystem;

namespace {

// Turns the front-end folder into one C++ source whose table pairs each key with Brotli-compressed
// bytes. main reads the files into a map keyed by path, lays the generated bundles over them, lets
// a few threads fill in the compressed bytes, and writes the source in key order. The text goes to
// a temporary file that is renamed over the output at the end, so a run stopped earlier by die
// leaves the previous output as it was.
struct Entry {
    std::string key;
    std::string bytes;
    std::string compressed;
};

[[noreturn]] void die(const std::string& message) {
    std::cerr << "vtx_embed_frontend: " << message << '\n';
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path.string());
    std::ostringstream out;
    // For an empty file this inserts nothing and sets failbit on out, so the state of out is no
    // sign of a read error; the result is simply an empty string.
    out << in.rdbuf();
    if (in.bad())
        die("cannot read " + path.string());
    return std::move(out).str();
}

bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte such as 0x80 fits no pattern, gives 0 and is refused.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Must come before the inner loop, which reads up to s[i + n - 1] without a check of its
        // own.
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::string compress(std::string_view bytes, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    // Goes in as the room available and comes back as the length written, which the resize then
    // cuts to.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        die("Brotli compression failed");
    out.resize(size);
    return out;
}

// A C++ string literal of arbitrary bytes, split over lines; octal escapes always take three
// digits so a following digit can never extend them.
void write_literal(std::ostream& out, std::string_view bytes) {
    static constexpr char kOctal[] = "01234567";
    std::string line = "\"";
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // A question mark is escaped as well, so that no trigraph can form in the literal.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            line += static_cast<char>(c);
        } else {
            line += '\\';
            // Three bits go to each digit, highest first: a newline, 0x0A, becomes \012 and 0xFF
            // becomes \377.
            line += kOctal[(c >> 6) & 7];
            line += kOctal[(c >> 3) & 7];
            line += kOctal[c & 7];
        }
        // The compiler joins adjacent literals, so closing one and opening the next adds nothing
        // to the data. The test runs between whole bytes, so an escape is never split.
        if (line.size() >= 120) {
            out << line << "\"\n";
            line = "\"";
        }
    }
    out << line << '"';
}

// The bundle of every feature, from the module files directly inside js/{feature}/.
std::vector<Entry> make_bundles(const fs::path& root) {
    std::vector<Entry> bundles;
    for (const vtx::front::BundleSpec& spec : vtx::front::feature_bundles()) {
        fs::path dir = root / "js" / std::string(spec.feature);
        // With an error code a missing folder gives false instead of an exception, so die can name
        // it.
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            die("missing feature folder " + dir.string());
        std::vector<vtx::front::SourceFile> files;
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            if (!e.is_regular_file())
                continue;
            files.push_back({e.path().filename().string(), read_file(e.path())});
        }
        // Every regular file in the folder is handed on, whatever its extension, but at least one
        // must be a .js module.
        if (std::ranges::none_of(files, [](const auto& f) { return f.name.ends_with(".js"); }))
            die("no module files in " + dir.string());
        // The key has the form main gives to files on disk, which is what lets a bundle replace a
        // file of the same name.
        bundles.push_back({"/js/" + std::string(spec.feature) + ".entry.js",
                           vtx::front::make_bundle(spec, std::move(files)),
                           {}});
    }
    return bundles;
}

}  // namespace

int main(int argc, char** argv) {
    int quality = 9;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // A --quality at the very end has no value to take, so it is counted as a plain argument.
        if (a == "--quality" && i + 1 < argc) {
            // Text that is not a number gives 0, and values outside Brotli's range are pulled in,
            // so 15 becomes 11.
            quality = std::clamp(std::atoi(argv[++i]), 0, 11);
        } else {
            args.emplace_back(a);
        }
    }
    if (args.size() != 2)
        die("usage: vtx_embed_frontend [--quality N] OUTPUT.cpp FRONTEND_DIR");
    const fs::path output = args[0];
    const fs::path root = args[1];
    if (!fs::is_directory(root))
        die("not a folder: " + root.string());

    // The ordered map gives the table its sorting.
    std::map<std::string, Entry> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        // The generic form uses forward slashes on every platform, so js/a.js gets the key
        // /js/a.js.
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (!is_utf8(rel))
            die("file name is not UTF-8: " + rel);
        std::string key = "/" + rel;
        entries[key] = Entry{key, read_file(it->path()), {}};
    }
    // A generated bundle replaces a stale copy of it in the folder.
    for (Entry& bundle : make_bundles(root))
        entries[bundle.key] = std::move(bundle);
    if (!entries.contains("/index.html"))
        die("no index.html in " + root.string());

    // The map must not gain or lose entries from here until the threads are joined, as they work
    // through these pointers.
    std::vector<Entry*> work;
    for (auto& [key, entry] : entries)
        work.push_back(&entry);
    std::atomic<std::size_t> next{0};
    // hardware_concurrency may return 0 when the count is unknown; the clamp still leaves one
    // thread.
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // fetch_add hands each index to one worker only, so no two write to the same entry and
            // no lock is needed. With ten entries, a worker that draws 10 or more stops.
            for (std::size_t i; (i = next.fetch_add(1)) < work.size();)
                work[i]->compressed = compress(work[i]->bytes, quality);
        });
    }
    // The compressed bytes may be read only after every worker has ended.
    for (std::thread& t : pool)
        t.join();

    if (output.has_parent_path())
        fs::create_directories(output.parent_path());
    // Lies beside the output, so the rename stays within one folder.
    fs::path temp = output;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            die("cannot write " + temp.string());
        out << "// Generated when the program is built from the front-end folder; not to be edited.\n"
               "#include \"front/embedded_files.hpp\"\n\n"
               "namespace vtx::front {\nnamespace {\n\nusing platform::EmbeddedFile;\n\n";
        std::size_t index = 0;
        for (const auto& [key, entry] : entries) {
            out << "// " << key << " (" << entry.bytes.size() << " bytes)\n";
            out << "constexpr char kData" << index++ << "[] =\n";
            write_literal(out, entry.compressed);
            out << ";\n\n";
        }
        out << "constexpr EmbeddedFile kFiles[] = {\n";
        // The second pass counts over the same unchanged map, so each number meets the kData array
        // written for that key.
        index = 0;
        for (const auto& [key, entry] : entries) {
            out << "    {std::string_view(";
            write_literal(out, key);
            // Lengths are written out because compressed data can hold zero bytes, where a
            // string_view made from a bare pointer would end. The 1 taken off is the literal's
            // terminating zero.
            out << ", " << key.size() << "), std::string_view(kData" << index << ", sizeof(kData" << index
                << ") - 1)},\n";
            ++index;
        }
        out << "};\n\n}  // namespace\n\n"
               "std::span<const EmbeddedFile> embedded_file_table() noexcept {\n    return kFiles;\n}\n\n"
               "}  // namespace vtx::front\n";
        // Closing flushes the buffer, so a late write error, such as a full disk, shows in the
        // check below, before the rename.
        out.close();
        if (!out)
            die("cannot write " + temp.string());
    }
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (ec)
        die("cannot replace " + output.string() + ": " + ec.message());

    std::size_t total = 0, packed = 0;
    for (const auto& [key, entry] : entries) {
        total += entry.bytes.size();
        packed += entry.compressed.size();
    }
    std::cout << "embedded " << entries.size() << " files, " << total << " bytes, " << packed
              << " compressed\n";
    return 0;
}
