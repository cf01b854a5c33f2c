#include "base/archive.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace vtx::archive {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadBlock = 256 * 1024;

std::string os_message(int error_number) {
    return std::generic_category().message(error_number);
}

std::string archive_message(struct archive* a) {
    const char* text = archive_error_string(a);
    if (text != nullptr && *text != '\0')
        return text;
    int code = archive_errno(a);
    return code > 0 ? os_message(code) : std::string("archive read error");
}

struct ArchiveFree {
    void operator()(struct archive* a) const noexcept { archive_read_free(a); }
};
Entry entry_of(struct archive_entry* e) {
    Entry out;
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr)
        name = archive_entry_pathname(e);
    out.name = name != nullptr ? name : "";
    out.size = archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
    out.mode = static_cast<std::uint32_t>(archive_entry_perm(e));
    if (const char* hard = archive_entry_hardlink_utf8(e);
        hard != nullptr || archive_entry_hardlink(e) != nullptr) {
        out.type = EntryType::hardlink;
        out.link_target = hard != nullptr ? hard : archive_entry_hardlink(e);
        return out;
    }
    switch (archive_entry_filetype(e)) {
        case AE_IFREG:
            out.type = EntryType::file;
            break;
        case AE_IFDIR:
            out.type = EntryType::directory;
            break;
        case AE_IFLNK: {
            out.type = EntryType::symlink;
            const char* target = archive_entry_symlink_utf8(e);
            if (target == nullptr)
                target = archive_entry_symlink(e);
            out.link_target = target != nullptr ? target : "";
            break;
        }
        default:
            out.type = EntryType::other;
            break;
    }
    return out;
}

// The entry's path below the destination, with "\" read as "/" and "." and empty parts dropped;
// nullopt when it is rooted, has a drive or a ".." part. An empty result is the destination itself.
std::optional<fs::path> contained_path(std::string_view name) {
    std::string normal(name);
    for (char& c : normal) {
        if (c == '\\')
            c = '/';
    }
    if (normal.starts_with('/'))
        return std::nullopt;
    fs::path out;
    bool first = true;
    std::size_t start = 0;
    while (start <= normal.size()) {
        std::size_t end = normal.find('/', start);
        if (end == std::string::npos)
            end = normal.size();
        std::string_view part = std::string_view(normal).substr(start, end - start);
        if (part == ".." || (first && part.find(':') != std::string_view::npos))
            return std::nullopt;
        if (part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!part.empty() && part != ".")
            out /= part;
        first = false;
        start = end + 1;
    }
    return out;
}

// Whether a symbolic link stored at `link_path` (below the destination) with `target` resolves,
// read as text, to a place inside the destination.
bool link_stays_inside(const fs::path& link_path, std::string_view target) {
    if (target.empty() || target.starts_with('/'))
        return false;
    long depth = 0;
    for (const auto& part : link_path.parent_path()) {
        (void)part;
        ++depth;
    }
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

// A path below the destination must not run through a symbolic link that an earlier entry (or
// anything else) put there, or a harmless-looking name could write anywhere.
bool passes_through_link(const fs::path& dest, const fs::path& rel) {
    fs::path current = dest;
    for (const auto& part : rel.parent_path()) {
        current /= part;
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0)
            return false;  // nothing below exists yet
        if (S_ISLNK(info.st_mode))
            return true;
    }
    return false;
}

std::atomic<unsigned> temp_counter{0};

// Creates something at a fresh temporary name beside `target` with `make` and renames it over the
// target. `make` answers an errno, 0 on success; it owns cleaning up a half-made file on failure.
template <class Make>
Result<void> place(const fs::path& target, Make make) {
    const fs::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temp = folder / fmt::format(".{}.{}-{}.part", target.filename().string(), ::getpid(),
                                             temp_counter.fetch_add(1));
        int rc = make(temp);
        if (rc == EEXIST)
            continue;
        if (rc != 0)
            return fail(os_message(rc));
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            int saved = errno;
            ::unlink(temp.c_str());
            return fail(os_message(saved));
        }
        return {};
    }
    return fail(os_message(EEXIST));
}

Result<void> make_parents(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail(ec.message());
    return {};
}

}  // namespace

struct Reader::State {
    std::unique_ptr<struct archive, ArchiveFree> handle;
    UniqueFd fd;
    struct archive_entry* current = nullptr;
    bool pending = false;  // `current` was read by open and not handed out yet
    bool at_end = false;

    // Reads the next header into `current`; false at the end.
    Result<bool> advance() {
        for (;;) {
            int rc = archive_read_next_header(handle.get(), &current);
            if (rc == ARCHIVE_EOF) {
                at_end = true;
                current = nullptr;
                return false;
            }
            // A warning (such as a name that the locale cannot show) still yields a usable header.
            if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN)
                return true;
            if (rc == ARCHIVE_RETRY)
                continue;
            current = nullptr;
            return fail(archive_message(handle.get()));
        }
    }
};

namespace {

Result<std::unique_ptr<struct archive, ArchiveFree>> new_reader(Format format) {
    std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
    if (!a)
        return fail(os_message(ENOMEM));
    if (format != Format::tar)
        archive_read_support_format_zip_seekable(a.get());
    if (format != Format::zip) {
        archive_read_support_format_tar(a.get());
        archive_read_support_format_gnutar(a.get());
        // Only filters built into the library: "all" would also run outside programs (lrzip, lzop).
        archive_read_support_filter_gzip(a.get());
        archive_read_support_filter_xz(a.get());
        archive_read_support_filter_lzma(a.get());
        archive_read_support_filter_zstd(a.get());
        archive_read_support_filter_bzip2(a.get());
    }
    return a;
}

}  // namespace

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(const fs::path& archive, Format format) {
    auto state = std::make_unique<State>();
    state->fd = UniqueFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (state->fd.get() < 0)
        return fail(Error::with_payload(os_message(errno), CannotOpen{}));
    struct stat info {};
    if (::fstat(state->fd.get(), &info) != 0)
        return fail(Error::with_payload(os_message(errno), CannotOpen{}));
    // Zip entries with data descriptors decode only when the reader can seek.
    if (S_ISDIR(info.st_mode))
        return fail(Error::with_payload(os_message(EISDIR), CannotOpen{}));
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");

    auto handle = new_reader(format);
    if (!handle)
        return fail(handle.error());
    state->handle = std::move(*handle);
    if (archive_read_open_fd(state->handle.get(), state->fd.get(), kReadBlock) != ARCHIVE_OK) {
        return fail(archive_message(state->handle.get()));
    }
    // Reading the first header here makes an unreadable archive (or zip directory) an open error.
    auto first = state->advance();
    if (!first)
        return fail(first.error());
    state->pending = *first;
    return Reader(std::move(state));
}

Result<Reader> Reader::open_memory(std::span<const std::byte> bytes, Format format) {
    auto state = std::make_unique<State>();
    auto handle = new_reader(format);
    if (!handle)
        return fail(handle.error());
    state->handle = std::move(*handle);
    if (archive_read_open_memory(state->handle.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return fail(archive_message(state->handle.get()));
    }
    auto first = state->advance();
    if (!first)
        return fail(first.error());
    state->pending = *first;
    return Reader(std::move(state));
}

Result<std::optional<Entry>> Reader::next() {
    if (state_->pending) {
        state_->pending = false;
        return entry_of(state_->current);
    }
    if (state_->at_end)
        return std::nullopt;
    auto more = state_->advance();
    if (!more)
        return fail(more.error());
    if (!*more)
        return std::nullopt;
    return entry_of(state_->current);
}

Result<void> Reader::read_data(const Sink& sink) {
    if (state_->current == nullptr || state_->pending)
        return fail("no current archive entry");
    static constexpr std::byte kZeros[64 * 1024] = {};
    std::int64_t position = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(state_->handle.get(), &block, &size, &offset);
        if (rc == ARCHIVE_EOF)
            return {};
        // libarchive reports a bad CRC as a mere warning: here it is a failed read.
        if (rc != ARCHIVE_OK)
            return fail(archive_message(state_->handle.get()));
        // Holes of sparse entries come as jumps in the offset: they read as zeros.
        while (position < offset) {
            auto n = static_cast<std::size_t>(std::min<std::int64_t>(offset - position, sizeof kZeros));
            if (auto r = sink(std::span<const std::byte>(kZeros, n)); !r)
                return r;
            position += static_cast<std::int64_t>(n);
        }
        if (size > 0) {
            if (auto r = sink(std::span<const std::byte>(static_cast<const std::byte*>(block), size)); !r)
                return r;
        }
        position = offset + static_cast<std::int64_t>(size);
    }
}

Result<std::string> Reader::read_data() {
    std::string out;
    auto r = read_data([&out](std::span<const std::byte> bytes) -> Result<void> {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    });
    if (!r)
        return fail(r.error());
    return out;
}

namespace {

Result<void> write_file(Reader& reader, const fs::path& target, mode_t mode) {
    Result<void> data_error;  // a read failure, kept apart from the file's own errno
    auto written = place(target, [&](const fs::path& temp) -> int {
        UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() < 0)
            return errno;
        int write_errno = 0;
        auto r = reader.read_data([&](std::span<const std::byte> bytes) -> Result<void> {
            while (!bytes.empty()) {
                ssize_t n = ::write(out.get(), bytes.data(), bytes.size());
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    write_errno = errno;
                    return fail(os_message(errno));
                }
                bytes = bytes.subspan(static_cast<std::size_t>(n));
            }
            return {};
        });
        int rc = 0;
        if (!r && write_errno == 0) {
            data_error = fail(r.error());
            rc = EIO;
        } else if (!r) {
            rc = write_errno;
        } else if (::fchmod(out.get(), mode) != 0 || out.close() != 0) {
            rc = errno;
        }
        if (rc != 0) {
            out.reset();
            ::unlink(temp.c_str());
        }
        return rc;
    });
    if (!data_error)
        return data_error;
    return written;
}

}  // namespace

Result<void> extract_all(const fs::path& archive, const fs::path& dest, const ExtractOptions& options) {
    auto reader = Reader::open(archive, options.format);
    if (!reader)
        return fail(reader.error());
    {
        std::error_code ec;
        fs::create_directories(dest, ec);
        if (ec)
            return failf("{}: {}", dest.string(), ec.message());
    }

    for (;;) {
        auto next = reader->next();
        if (!next)
            return fail(next.error());
        if (!*next)
            return {};
        const Entry& entry = **next;
        if (options.filter && !options.filter(entry))
            continue;

        auto unsafe = [&](std::string why) -> Result<void> {
            if (options.unsafe == UnsafeEntry::skip)
                return {};
            return fail(std::move(why));
        };

        std::optional<fs::path> rel = contained_path(entry.name);
        if (!rel || (rel->empty() && entry.type != EntryType::directory)) {
            if (auto r = unsafe(fmt::format("unsafe path in archive: {}", entry.name)); !r)
                return r;
            continue;
        }
        if (rel->empty())
            continue;  // "./": the destination itself
        if (passes_through_link(dest, *rel)) {
            if (auto r =
                    unsafe(fmt::format("path in archive passes through a symbolic link: {}", entry.name));
                !r) {
                return r;
            }
            continue;
        }
        const fs::path target = dest / *rel;
        auto failed = [&](const Error& e) { return failf("{}: {}", entry.name, e.render()); };

        switch (entry.type) {
            case EntryType::directory: {
                if (!options.create_directories)
                    break;
                std::error_code ec;
                fs::create_directories(target, ec);
                if (ec)
                    return failed(Error(ec.message()));
                break;
            }
            case EntryType::file: {
                if (auto r = make_parents(target); !r)
                    return failed(r.error());
                mode_t mode = 0644;
                if (options.restore_permissions && entry.mode != 0) {
                    mode = (entry.mode & 0777 & ~mode_t(S_IWGRP | S_IWOTH)) | S_IRUSR | S_IWUSR;
                }
                if (auto r = write_file(*reader, target, mode); !r)
                    return failed(r.error());
                break;
            }
            case EntryType::symlink: {
                if (!options.links)
                    break;
                if (!link_stays_inside(*rel, entry.link_target)) {
                    if (auto r = unsafe(fmt::format("link leaves the destination: {} -> {}", entry.name,
                                                    entry.link_target));
                        !r) {
                        return r;
                    }
                    break;
                }
                if (auto r = make_parents(target); !r)
                    return failed(r.error());
                auto r = place(target, [&](const fs::path& temp) {
                    return ::symlink(entry.link_target.c_str(), temp.c_str()) == 0 ? 0 : errno;
                });
                if (!r)
                    return failed(r.error());
                break;
            }
            case EntryType::hardlink: {
                if (!options.links)
                    break;
                std::optional<fs::path> source = contained_path(entry.link_target);
                if (!source || source->empty() || passes_through_link(dest, *source)) {
                    if (auto r = unsafe(fmt::format("link leaves the destination: {} -> {}", entry.name,
                                                    entry.link_target));
                        !r) {
                        return r;
                    }
                    break;
                }
                if (auto r = make_parents(target); !r)
                    return failed(r.error());
                const fs::path from = dest / *source;
                auto r = place(target, [&](const fs::path& temp) {
                    return ::link(from.c_str(), temp.c_str()) == 0 ? 0 : errno;
                });
                if (!r)
                    return failed(r.error());
                break;
            }
            case EntryType::other:
                break;  // devices, FIFOs, sockets: never created
        }
    }
}

Result<std::vector<Entry>> list(const fs::path& archive, Format format) {
    auto reader = Reader::open(archive, format);
    if (!reader)
        return fail(reader.error());
    std::vector<Entry> out;
    for (;;) {
        auto next = reader->next();
        if (!next)
            return fail(next.error());
        if (!*next)
            return out;
        out.push_back(std::move(**next));
    }
}

Result<std::optional<std::string>> read_entry(const fs::path& archive, std::string_view name, Format format) {
    auto reader = Reader::open(archive, format);
    if (!reader)
        return fail(reader.error());
    for (;;) {
        auto next = reader->next();
        if (!next)
            return fail(next.error());
        if (!*next)
            return std::nullopt;
        if ((*next)->type != EntryType::file || (*next)->name != name)
            continue;
        auto data = reader->read_data();
        if (!data)
            return fail(data.error());
        return std::optional<std::string>(std::move(*data));
    }
}

}  // namespace vtx::archive
