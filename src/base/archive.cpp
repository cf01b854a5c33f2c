#include "base/archive.hpp"

#include <algorithm>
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

#include "base/temp_file.hpp"
#include "base/unique_fd.hpp"

namespace vtx::archive {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadBlock = 256 * 1024;

std::string archive_message(struct archive* a) {
    const char* text = archive_error_string(a);
    if (text != nullptr && *text != '\0')
        return text;
    int code = archive_errno(a);
    return code > 0 ? os_error_text(code) : std::string("archive read error");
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

// Splits a link's text at "/" into its parts, in order.
std::vector<std::string> link_parts(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Links followed while resolving one target before it counts as unsafe (the kernel's own limit).
constexpr int kMaxLinkHops = 40;

// Whether a symbolic link stored at `link_rel` (below `dest`) with text `target` resolves inside
// `dest`, resolved against the tree as it stands: links that earlier entries made are followed
// ("here -> ." makes "here/.." the parent of `dest`), parts that do not exist yet count as plain
// folders, as they will be when a later entry makes them one.
bool link_stays_inside(const fs::path& dest, const fs::path& link_rel, std::string_view target) {
    if (target.empty() || target.starts_with('/'))
        return false;
    std::vector<std::string> at;  // the folder reached, as parts below dest
    for (const auto& part : link_rel.parent_path())
        at.push_back(part.string());
    std::vector<std::string> pending = link_parts(target);
    std::reverse(pending.begin(), pending.end());  // the next part at the back
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        fs::path here = dest;
        for (const auto& p : at)
            here /= p;
        struct stat info {};
        if (::lstat(here.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            continue;
        if (++hops > kMaxLinkHops)
            return false;
        std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t n = ::readlink(here.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= text.size())
            return false;
        text.resize(static_cast<std::size_t>(n));
        if (text.starts_with('/'))
            return false;
        // A link's text is read from the folder that holds it.
        at.pop_back();
        auto inner = link_parts(text);
        pending.insert(pending.end(), inner.rbegin(), inner.rend());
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

// The text of the symbolic link at `path`, or nullopt when it is not one. A link that cannot be
// read gives the empty text, which no containment check passes.
std::optional<std::string> symlink_text(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)))
        return std::nullopt;
    fs::path text = fs::read_symlink(path, ec);
    return ec ? std::string() : text.string();
}

// Creates something at a fresh temporary name beside `target` with `make` and renames it over the
// target. `make` answers an errno, 0 on success; it owns cleaning up a half-made file on failure.
template <class Make>
Result<void> place(const fs::path& target, Make make) {
    const fs::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temp = folder / temp_name::fresh(target.filename().string());
        int rc = make(temp);
        if (rc == EEXIST)
            continue;
        if (rc != 0)
            return fail_os(rc);
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            int saved = errno;
            ::unlink(temp.c_str());
            return fail_os(saved);
        }
        return {};
    }
    return fail_os(EEXIST);
}

Result<void> make_parents(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return fail_os(ec.value());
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
        return fail_os(ENOMEM);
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
        return fail(Error::with_payload(os_error_text(errno), CannotOpen{}));
    struct stat info {};
    if (::fstat(state->fd.get(), &info) != 0)
        return fail(Error::with_payload(os_error_text(errno), CannotOpen{}));
    // Zip entries with data descriptors decode only when the reader can seek.
    if (S_ISDIR(info.st_mode))
        return fail(Error::with_payload(os_error_text(EISDIR), CannotOpen{}));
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

// The entry's content through a temporary file beside the target, flushed to disk and renamed
// over it: a reader never sees half a file, and a failure leaves nothing behind.
Result<void> write_file(Reader& reader, const fs::path& target, mode_t mode) {
    auto file = TempFile::create_in(target.parent_path(), target.filename().string());
    if (!file)
        return fail(file.error());
    if (auto r = reader.read_data([&](std::span<const std::byte> bytes) { return file->write(bytes); }); !r)
        return r;
    if (auto moded = file->set_mode(mode); !moded)
        return moded;
    return file->commit(target);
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
            return failf("{}: {}", dest.string(), os_error_text(ec.value()));
    }

    // The links this extraction made (symbolic ones, and hard links to them).
    struct MadeLink {
        fs::path rel;
        std::string name;
        std::string text;
    };
    std::vector<MadeLink> links;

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
        auto leaves = [&] {
            return fmt::format("link leaves the destination: {} -> {}", entry.name, entry.link_target);
        };
        // A new link may lead an earlier one out ("z -> here/.." first, then "here -> ."): every link
        // of this extraction is resolved again, and a new link that misleads one is taken away.
        auto keep_links_inside = [&](const fs::path& made, const std::string& text) -> Result<void> {
            std::erase_if(links, [&](const MadeLink& l) { return l.rel == made; });
            links.push_back({made, entry.name, text});
            for (const MadeLink& earlier : links) {
                if (link_stays_inside(dest, earlier.rel, earlier.text))
                    continue;
                ::unlink(target.c_str());
                links.pop_back();
                return unsafe(
                    fmt::format("link leads another link out of the destination: {} -> {} ({} -> {})",
                                entry.name, entry.link_target, earlier.name, earlier.text));
            }
            return {};
        };

        switch (entry.type) {
            case EntryType::directory: {
                if (!options.create_directories)
                    break;
                std::error_code ec;
                fs::create_directories(target, ec);
                if (ec)
                    return failed(Error(os_error_text(ec.value())));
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
                if (!link_stays_inside(dest, *rel, entry.link_target)) {
                    if (auto r = unsafe(leaves()); !r)
                        return r;
                    break;
                }
                if (auto r = make_parents(target); !r)
                    return failed(r.error());
                auto r = place(target, [&](const fs::path& temp) {
                    return ::symlink(entry.link_target.c_str(), temp.c_str()) == 0 ? 0 : errno;
                });
                if (!r)
                    return failed(r.error());
                if (auto r = keep_links_inside(*rel, entry.link_target); !r)
                    return r;
                break;
            }
            case EntryType::hardlink: {
                if (!options.links)
                    break;
                std::optional<fs::path> source = contained_path(entry.link_target);
                if (!source || source->empty() || passes_through_link(dest, *source)) {
                    if (auto r = unsafe(leaves()); !r)
                        return r;
                    break;
                }
                const fs::path from = dest / *source;
                // A hard link to a symbolic link is a second symbolic link, whose text is now read
                // from another folder.
                std::optional<std::string> link_text = symlink_text(from);
                if (link_text && !link_stays_inside(dest, *rel, *link_text)) {
                    if (auto r = unsafe(leaves()); !r)
                        return r;
                    break;
                }
                if (auto r = make_parents(target); !r)
                    return failed(r.error());
                auto r = place(target, [&](const fs::path& temp) {
                    return ::link(from.c_str(), temp.c_str()) == 0 ? 0 : errno;
                });
                if (!r)
                    return failed(r.error());
                if (link_text) {
                    if (auto r = keep_links_inside(*rel, *link_text); !r)
                        return r;
                }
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
