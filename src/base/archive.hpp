// Reading zip and tar archives (libarchive), and unpacking them safely below one folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vtx::archive {

enum class Format {
    any,  // zip, or tar plain or compressed (gzip, xz, zstd, bzip2, lzma)
    zip,
    tar,
};

enum class EntryType { file, directory, symlink, hardlink, other };

struct Entry {
    // As stored (UTF-8). The zip reader already gives "/" for the "\" of names written on Windows;
    // tar names keep a "\" as an ordinary character.
    std::string name;
    EntryType type = EntryType::file;
    std::uint64_t size = 0;   // uncompressed size, 0 when the archive does not tell
    std::uint32_t mode = 0;   // permission bits as stored, 0 when none
    std::string link_target;  // symlink: its target text; hardlink: the linked entry's name
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Payload of the error when the archive file itself cannot be opened (the text is then the
// operating system's message), as opposed to a file that is not a readable archive.
struct CannotOpen {};

// Sequential reader. Zips are read through their central directory, which needs a seekable
// source: the reader opens regular files or memory only.
class Reader {
  public:
    [[nodiscard]] static Result<Reader> open(const std::filesystem::path& archive,
                                             Format format = Format::any);
    // `bytes` must outlive the reader.
    [[nodiscard]] static Result<Reader> open_memory(std::span<const std::byte> bytes,
                                                    Format format = Format::any);

    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    // The next entry, or nullopt after the last one.
    [[nodiscard]] Result<std::optional<Entry>> next();

    using Sink = std::function<Result<void>(std::span<const std::byte>)>;
    // Streams the current entry's decompressed bytes; a sink error stops the read and is returned.
    [[nodiscard]] Result<void> read_data(const Sink& sink);
    [[nodiscard]] Result<std::string> read_data();

  private:
    struct State;
    explicit Reader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

enum class UnsafeEntry {
    refuse,  // stop the extraction with an error naming the entry
    skip,    // leave the entry out and go on
};

struct ExtractOptions {
    Format format = Format::any;
    // Entries whose path is absolute, has a drive, contains "..", or passes through a symbolic link,
    // and links that point outside the destination, resolved against the tree as it stands (links
    // made by earlier entries are followed; a link that would lead an earlier one out is refused).
    UnsafeEntry unsafe = UnsafeEntry::refuse;
    // Create the archive's folder entries (also empty ones); folders of files are created anyway.
    bool create_directories = true;
    // Keep the stored permission bits of files (executables stay executable), less group and
    // other write; otherwise files get 0644.
    bool restore_permissions = true;
    // Create symbolic and hard links (those that stay inside the destination); else skip them.
    bool links = true;
    // Entries for which this answers false are left out (null: everything is taken).
    std::function<bool(const Entry&)> filter;
};

// Unpacks every entry below `dest` (created when missing). Names are read with "\" as "/"; each file
// is written to a temporary name beside its target and renamed over it. Devices, FIFOs and other
// special entries are never created. Files written before a failure stay.
[[nodiscard]] Result<void> extract_all(const std::filesystem::path& archive,
                                       const std::filesystem::path& dest,
                                       const ExtractOptions& options = {});

// Every entry's header, in the archive's order.
[[nodiscard]] Result<std::vector<Entry>> list(const std::filesystem::path& archive,
                                              Format format = Format::any);

// The content of the first file entry whose stored name is exactly `name`, or nullopt.
[[nodiscard]] Result<std::optional<std::string>> read_entry(const std::filesystem::path& archive,
                                                            std::string_view name,
                                                            Format format = Format::any);

}  // namespace vtx::archive
