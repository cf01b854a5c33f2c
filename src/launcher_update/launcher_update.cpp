#include "launcher_update/launcher_update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "config/central_url.hpp"
#include "platform/process.hpp"

// GCC 12 pairs Asio's coroutine-frame allocation (aligned_alloc) with the frame's class operator
// delete (which frees it correctly) and warns about a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vtx::launcher_update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "vantorix_lib::launcher_update";

constexpr std::string_view kInstallBusy = "Uma atualização do launcher já está em andamento.";
constexpr std::size_t kMaxErrorBody = 64 * 1024;

struct Reason {
    int status;
    std::string_view phrase;
};

// The standard reason phrases, as the error texts show them after the status code.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view reason_phrase(int status) {
    const auto* found = std::ranges::find(kReasons, status, &Reason::status);
    return found == std::end(kReasons) ? std::string_view() : found->phrase;
}

// "404 Not Found"; a code without a standard phrase stands alone.
std::string status_line(int status) {
    const std::string_view reason = reason_phrase(status);
    return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

// Writes every byte, retrying short writes; a write that takes nothing is a failure of its own.
std::optional<std::string> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_error_text(errno);
        }
        if (n == 0)
            return std::string("failed to write whole buffer");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// A folder of our own in the user's temporary folder (mode 0700, a fresh random name), so that no
// other user can place, swap or read the installer between its download and its start.
Result<fs::path> make_private_folder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return fail_os(ec.value());
    std::string pattern = (temp / "vantorix-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail_os(errno);
    return fs::path(pattern);
}

// One installation at a time: two would write and start installers under each other's feet.
class InstallPermit {
  public:
    static std::optional<InstallPermit> acquire() {
        if (busy().exchange(true))
            return std::nullopt;
        return InstallPermit();
    }
    InstallPermit(InstallPermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    InstallPermit& operator=(InstallPermit&&) = delete;
    ~InstallPermit() {
        if (held_)
            busy().store(false);
    }

  private:
    InstallPermit() = default;
    static std::atomic<bool>& busy() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    bool held_ = true;
};

// The download's state, shared by the transfer callbacks (HTTP thread) and the installing task,
// which reads it only once the transfer has ended.
struct InstallerDownload {
    platform::Shell* shell = nullptr;
    std::string file_name;
    std::uint64_t offered_size = 0;

    bool answered = false;  // the status line and headers arrived
    int status = 0;
    std::string error_body;  // start of an unsuccessful answer's body

    fs::path folder;  // the private folder, once created
    fs::path path;
    UniqueFd file;
    digest::Hasher hasher{digest::Algorithm::sha256};
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    std::uint8_t last_percent = 0;
    std::optional<std::string> failure;  // a file failure, complete with its Portuguese text

    [[nodiscard]] bool successful() const { return status >= 200 && status < 300; }

    void on_headers(int code, std::optional<std::uint64_t> length) {
        answered = true;
        status = code;
        if (!successful())
            return;
        total = length.value_or(offered_size);
        auto made = make_private_folder();
        if (!made) {
            failure = fmt::format("Não foi possível criar arquivo temporário: {}", made.error().render());
            return;
        }
        folder = std::move(*made);
        path = folder / file_name;
        file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!file)
            failure = fmt::format("Não foi possível criar arquivo temporário: {}", os_error_text(errno));
    }

    bool on_data(std::span<const std::byte> chunk) {
        if (!successful()) {
            const std::size_t room = kMaxErrorBody - std::min(kMaxErrorBody, error_body.size());
            error_body.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
            return true;
        }
        if (failure || !file)
            return false;
        hasher.update(chunk);
        if (auto failed = write_all(file.get(), chunk)) {
            failure = fmt::format("Erro ao gravar instalador: {}", *failed);
            return false;
        }
        received += chunk.size();
        if (total != 0) {
            const auto scaled = static_cast<unsigned __int128>(received) * 100 / total;
            const auto percent = static_cast<std::uint8_t>(std::min<unsigned __int128>(scaled, 99));
            if (percent != last_percent) {
                last_percent = percent;
                emit_launcher_update_progress(*shell, "download", percent,
                                              fmt::format("Baixando… {}%", percent));
            }
        }
        return true;
    }

    // Flushes the written bytes to disk and closes the file.
    std::optional<std::string> finish() {
        if (::fsync(file.get()) != 0) {
            const int err = errno;
            file.reset();
            return fmt::format("Erro ao finalizar download: {}", os_error_text(err));
        }
        if (file.close() != 0)
            return fmt::format("Erro ao finalizar download: {}", os_error_text(errno));
        return std::nullopt;
    }

    // Removes what this attempt left behind. Every attempt has a folder of its own that no later
    // attempt reuses, so a kept partial file would only pile up.
    void discard() {
        file.reset();
        if (folder.empty())
            return;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Streams the installer into its private folder, hashing each chunk as it arrives. Answers the
// path of the verified file.
asio::awaitable<Result<fs::path>> download_installer(platform::Shell& shell,
                                                     http::Client& client,
                                                     const UpdateCheckPayload& offer,
                                                     const std::string& expected_digest) {
    auto d = std::make_shared<InstallerDownload>();
    d->shell = &shell;
    d->file_name = installer_file_name(offer.channel, offer.version);
    d->offered_size = offer.size;

    http::Request request;
    request.url = offer.download_url;
    request.on_headers = [d](int status, std::optional<std::uint64_t> length) {
        d->on_headers(status, length);
    };
    request.on_data = [d](std::span<const std::byte> chunk) { return d->on_data(chunk); };
    auto sent = co_await client.send(std::move(request));

    if (d->failure) {
        d->discard();
        co_return fail(*d->failure);
    }
    if (!sent) {
        d->discard();
        if (!d->answered)
            co_return failf("Falha no download: {}", sent.error().render());
        if (d->successful())
            co_return failf("Erro no download: {}", sent.error().render());
        // The error body broke off: the status is still what the answer said.
        co_return failf("Download falhou ({}): ", status_line(d->status));
    }
    if (!sent->success()) {
        d->discard();
        co_return failf("Download falhou ({}): {}", status_line(sent->status),
                        text::lossy_utf8(d->error_body));
    }
    // Redirects are followed by the client; the address they ended at must be as acceptable as the
    // offered one, or the bytes came over an unprotected connection.
    if (!is_acceptable_download_url(sent->effective_url)) {
        d->discard();
        co_return failf("Endereço de download recusado (use https): {}", sent->effective_url);
    }
    if (auto failed = d->finish()) {
        d->discard();
        co_return fail(*failed);
    }
    const std::string obtained = d->hasher.finish_hex();
    if (obtained != expected_digest) {
        d->discard();
        co_return failf("Checksum inválido (esperado {}, obtido {}).", expected_digest, obtained);
    }
    co_return d->path;
}

}  // namespace

asio::awaitable<Result<UpdateCheck>> fetch_launcher_update(http::Client& client) {
    std::string base = config::central_base_url();
    while (base.ends_with('/'))
        base.pop_back();
    http::Request request;
    request.url = fmt::format("{}/api/update/check?current_version={}&channel={}", base,
                              text::url_encode(kCurrentVersion), text::url_encode(kChannel));
    auto sent = co_await client.send(std::move(request));
    if (!sent)
        co_return failf("Falha ao verificar atualização: {}", sent.error().render());

    UpdateCheck check{std::string(kCurrentVersion), std::string(kChannel), std::nullopt};
    if (sent->status == 204)
        co_return check;
    if (!sent->success())
        co_return failf("Erro ao verificar atualização ({}): {}", status_line(sent->status),
                        text::lossy_utf8(sent->body));
    auto payload = json::read<UpdateCheckPayload>(sent->body);
    if (!payload)
        co_return failf("Resposta de update inválida: {}", payload.error().render());
    check.offer = std::move(*payload);
    co_return check;
}

LauncherUpdateCheck to_launcher_update_check(const UpdateCheck& check) {
    LauncherUpdateCheck out;
    out.available = check.offer.has_value();
    out.current_version = check.current_version;
    out.channel = check.offer ? check.offer->channel : check.channel;
    if (const auto& offer = check.offer) {
        out.version = offer->version;
        out.notes = offer->notes;
        out.sha256 = offer->sha256;
        out.size = offer->size;
        out.pub_date = offer->pub_date;
        out.download_url = offer->download_url;
    }
    return out;
}

asio::awaitable<Result<LauncherUpdateCheck>> check_launcher_update(http::Client& client) {
    auto fetched = co_await fetch_launcher_update(client);
    if (!fetched)
        co_return fail(std::move(fetched.error()));
    co_return to_launcher_update_check(*fetched);
}

void emit_launcher_update_progress(platform::Shell& shell,
                                   std::string_view stage,
                                   std::uint8_t percent,
                                   std::string_view message) {
    const LauncherUpdateProgress progress{std::string(stage), percent, std::string(message)};
    try {
        shell.emit(kProgressEvent, json::to_value(progress));
    } catch (const std::exception&) {
        // A page that cannot be reached misses one step of a progress bar; the update goes on.
    }
}

std::string installer_file_name(std::string_view channel, std::string_view version) {
    auto clean = [](std::string_view part) {
        constexpr std::string_view reserved = "<>:\"/\\|?*";
        std::string out(part);
        for (char& c : out) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f || reserved.find(c) != std::string_view::npos)
                c = '_';
        }
        return out;
    };
    return fmt::format("vantorix-update-{}-{}.exe", clean(channel), clean(version));
}

bool is_acceptable_download_url(std::string_view url) {
    if (text::ascii_istarts_with(url, "https://"))
        return true;
    return text::ascii_istarts_with(url, "http://") && http::is_loopback_url(url);
}

Result<void> start_installer(const fs::path& installer) {
    // The text names the result code of the Windows shell; here the code is the system's error number.
    auto start_failed = [](int code) { return failf("Falha ao iniciar instalador NSIS (código {}).", code); };
    std::error_code ec;
    fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return start_failed(ec.value());
    std::vector<std::string> argv{installer.string()};
    argv.insert(argv.end(), std::begin(kInstallerArguments), std::end(kInstallerArguments));
    if (auto started = platform::start_detached(argv); !started) {
        const OsError* os = started.error().find<OsError>();
        return start_failed(os != nullptr ? os->code : -1);
    }
    return {};
}

asio::awaitable<Result<void>> install_launcher_update(platform::Shell& shell,
                                                      http::Client& check_client,
                                                      http::Client& download_client) {
    auto permit = InstallPermit::acquire();
    if (!permit)
        co_return fail(std::string(kInstallBusy));

    auto fetched = co_await fetch_launcher_update(check_client);
    if (!fetched)
        co_return fail(std::move(fetched.error()));
    if (!fetched->offer)
        co_return fail("Nenhuma atualização disponível.");
    const UpdateCheckPayload offer = std::move(*fetched->offer);

    const std::string expected_digest = text::ascii_lower(text::trim_unicode(offer.sha256));
    if (text::trim_unicode(offer.download_url).empty())
        co_return fail("URL de download ausente.");
    if (expected_digest.size() != 64)
        co_return fail("Checksum SHA-256 inválido na Central.");
    if (!is_acceptable_download_url(offer.download_url))
        co_return failf("Endereço de download recusado (use https): {}", offer.download_url);

    log::info(kTarget, "Baixando atualização do launcher {} (canal {})", offer.version, offer.channel);
    emit_launcher_update_progress(shell, "download", 0, "Baixando atualização...");
    auto installer = co_await download_installer(shell, download_client, offer, expected_digest);
    if (!installer) {
        log::warn(kTarget, "Atualização do launcher falhou: {}", installer.error().render());
        co_return fail(std::move(installer.error()));
    }

    emit_launcher_update_progress(shell, "install", 100, "Iniciando instalador...");
    const fs::path path = *installer;
    auto start = [path] { return start_installer(path); };
    auto started = co_await runtime::blocking(std::move(start));
    if (!started) {
        log::warn(kTarget, "Atualização do launcher falhou: {}", started.error().render());
        std::error_code ignored;
        fs::remove_all(path.parent_path(), ignored);
        co_return fail(std::move(started.error()));
    }
    log::info(kTarget, "Instalador iniciado: {}", path.string());

    // The installer replaces this program: the window goes away at once and the shell's exit path
    // (games ended, process group closed) runs as for any other exit.
    shell.run_on_main([&shell] {
        if (auto main = shell.window("main"))
            (void)main->hide();
        shell.exit(0);
    });
    co_return Result<void>{};
}

}  // namespace vtx::launcher_update
