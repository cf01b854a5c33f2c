#include "sync/bin_archive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/archive.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "config/paths.hpp"
#include "sync/pack_index.hpp"

namespace vtx::sync {
namespace {

Result<void> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return failf("remover {}: {}", path.string(), os_error_text(ec));
    return {};
}

bool valid_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    bool first = true;
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find('/', start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == ".." || part.find('\0') != std::string_view::npos)
            return false;
        if (first && part.find(':') != std::string_view::npos)
            return false;
        first = false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// A size as the refusals show it: in the largest binary unit that divides it.
std::string size_text(std::uint64_t bytes) {
    constexpr std::pair<std::uint64_t, std::string_view> kUnits[] = {
        {std::uint64_t{1} << 30, "GiB"}, {std::uint64_t{1} << 20, "MiB"}, {std::uint64_t{1} << 10, "KiB"}};
    for (const auto& [unit, name] : kUnits) {
        if (bytes >= unit && bytes % unit == 0)
            return fmt::format("{} {}", bytes / unit, name);
    }
    return fmt::format("{} bytes", bytes);
}

// The bytes the whole extraction may still write, checked before each block reaches the disk.
class Budget {
  public:
    Budget(const BinArchiveLimits& limits, std::uint64_t archive_size)
        : limits_(limits), by_ratio_(std::max(limits.ratio_floor, archive_size * limits.ratio)) {}

    // Counts `n` more bytes of the entry `name`, `entry_so_far` of them already written; the
    // refusal's text when they pass a limit.
    [[nodiscard]] std::optional<std::string> take(std::uint64_t n,
                                                  std::uint64_t entry_so_far,
                                                  const std::string& name) {
        total_ += n;
        if (entry_so_far + n > limits_.per_entry)
            return fmt::format("bin zip: entrada maior que {} recusada: {}", size_text(limits_.per_entry),
                               name);
        if (total_ > limits_.total)
            return fmt::format("bin zip: conteúdo maior que {} recusado: {}", size_text(limits_.total), name);
        if (total_ > by_ratio_)
            return fmt::format("bin zip: conteúdo maior que {} vezes o zip recusado: {}", limits_.ratio,
                               name);
        return std::nullopt;
    }

  private:
    const BinArchiveLimits limits_;
    const std::uint64_t by_ratio_;
    std::uint64_t total_ = 0;
};

Result<void> write_entry(archive::Reader& reader,
                         const fs::path& target,
                         const std::string& name,
                         Budget& budget) {
    // A new regular file; a link in its place is replaced, never written through.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return failf("criar {}: {}", target.string(), os_error_text(errno));
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return failf("criar {}: {}", target.string(), os_error_text(errno));
    std::uint64_t written = 0;
    std::optional<std::string> refused;
    auto sink = [&](std::span<const std::byte> bytes) -> Result<void> {
        if ((refused = budget.take(bytes.size(), written, name)))
            return fail(*refused);
        written += bytes.size();
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail(os_error_text(n < 0 ? errno : EIO));
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    };
    if (auto read = reader.read_data(sink); !read) {
        if (refused)
            return fail(std::move(*refused));
        return failf("extrair {}: {}", name, read.error().render());
    }
    // The disk starts on it now; flush_layer waits for it with the others.
    ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (fd.close() != 0)
        return failf("extrair {}: {}", name, os_error_text(errno));
    return {};
}

Result<void> flush_path(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags));
    if (!fd)
        return failf("flush {}: {}", path.string(), os_error_text(errno));
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR)
            return failf("flush {}: {}", path.string(), os_error_text(errno));
    }
    return {};
}

// Flushes exactly the layer's files and then the folders that name them, nothing else of the file
// system.
Result<void> flush_layer(const fs::path& staging, const std::vector<fs::path>& files) {
    std::set<fs::path> folders{staging};
    for (const fs::path& file : files) {
        if (auto flushed = flush_path(file, 0); !flushed)
            return flushed;
        for (fs::path folder = file.parent_path(); folder != staging && folder.has_relative_path();
             folder = folder.parent_path())
            folders.insert(folder);
    }
    for (const fs::path& folder : folders) {
        if (auto flushed = flush_path(folder, O_DIRECTORY); !flushed)
            return flushed;
    }
    return {};
}

// Puts the staged folder in place of `bin`: swapped in one step where the file system can, so that
// readers never meet a game folder without `bin`.
Result<void> swap_in(const fs::path& staging, const fs::path& bin) {
    std::error_code ec;
    const bool had_bin = fs::exists(fs::symlink_status(bin, ec));
    if (had_bin && fs::is_directory(fs::symlink_status(bin, ec)) &&
        ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bin.c_str(), RENAME_EXCHANGE) == 0) {
        (void)remove_tree(staging);  // the old layer; a leftover is removed by the next extraction
        return {};
    }
    if (had_bin) {
        if (auto removed = remove_tree(bin); !removed)
            return removed;
    }
    if (::rename(staging.c_str(), bin.c_str()) != 0)
        return failf("renomear para {}: {}", bin.string(), os_error_text(errno));
    return {};
}

Result<void> unpack_and_swap(const fs::path& game_dir,
                             const fs::path& staging,
                             const fs::path& archive,
                             const BinArchiveLimits& limits) {
    const fs::path bin = game_dir / "bin";
    {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(staging, ec))) {
            if (auto removed = remove_tree(staging); !removed)
                return removed;
        }
        fs::create_directories(staging, ec);
        if (ec)
            return failf("mkdir {}: {}", staging.string(), os_error_text(ec));
    }
    auto reader = archive::Reader::open(archive, archive::Format::zip);
    if (!reader) {
        if (reader.error().find<archive::CannotOpen>() != nullptr)
            return failf("abrir {}: {}", archive.string(), reader.error().render());
        return failf("zip open {}: {}", archive.string(), reader.error().render());
    }
    std::error_code size_ec;
    const std::uint64_t archive_size = fs::file_size(archive, size_ec);
    if (size_ec)
        return failf("abrir {}: {}", archive.string(), os_error_text(size_ec));
    Budget budget(limits, archive_size);
    std::vector<fs::path> written;
    for (std::size_t i = 0;; ++i) {
        auto entry = reader->next();
        if (!entry)
            return failf("zip entry {}: {}", i, entry.error().render());
        if (!*entry)
            break;
        std::string name = (*entry)->name;
        std::ranges::replace(name, '\\', '/');
        if (name.ends_with('/') || (*entry)->type == archive::EntryType::directory)
            continue;
        if (!valid_entry_name(name))
            return failf("bin zip: caminho inválido: {}", name);
        if ((*entry)->type != archive::EntryType::file)
            return failf("bin zip: entrada que não é arquivo comum recusada: {}", name);
        const fs::path target = staging / name;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            return failf("mkdir {}: {}", target.parent_path().string(), os_error_text(ec));
        if (auto done = write_entry(*reader, target, name, budget); !done)
            return done;
        written.push_back(target);
    }
    // The new layer reaches the disk before it replaces the old one, and the swap before the
    // caller stores the archive's digest, so a crash never leaves a `bin` of empty files (or the
    // old one) behind a stored digest.
    if (auto flushed = flush_layer(staging, written); !flushed)
        return flushed;
    if (auto swapped = swap_in(staging, bin); !swapped)
        return swapped;
    if (auto flushed = flush_path(game_dir, O_DIRECTORY); !flushed)
        return flushed;
    log::info(kPackSyncLog, "Camada base extraída em {}", bin.string());
    return {};
}

}  // namespace

Result<void> extract_bin_archive(const fs::path& game_dir,
                                 const fs::path& archive,
                                 const BinArchiveLimits& limits) {
    const fs::path staging = game_dir / ".bin-tmp";
    auto done = unpack_and_swap(game_dir, staging, archive, limits);
    if (!done) {
        // Half a layer is of no use to anyone and may hold most of a full disk.
        std::error_code ec;
        fs::remove_all(staging, ec);
    }
    return done;
}

boost::asio::awaitable<Result<void>> extract_pack_bin(std::string pack_id, fs::path archive) {
    auto game_dir = config::instance_minecraft_dir(pack_id);
    if (!game_dir)
        co_return fail(std::move(game_dir.error()));
    try {
        auto work = [dir = std::move(*game_dir), archive = std::move(archive)] {
            return extract_bin_archive(dir, archive);
        };
        co_return co_await runtime::blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return failf("spawn_blocking extract bin: {}", e.what());
    }
}

}  // namespace vtx::sync
