/*
 * Asks the central service for a newer launcher build and installs it. A check sends one GET and
 * yields an `UpdateCheck`; the pages receive a flattened copy of it. An installation takes the
 * process-wide permit, repeats the check itself instead of taking an offer from its caller, tests
 * the offer's digest and address, streams the file into a fresh private folder and starts it on
 * the blocking pool. That folder is removed when the download or the start fails, and stays after
 * a successful start because the installer runs from it.
 */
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
#include "base/download.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "config/central_url.hpp"
#include "platform/process.hpp"

namespace vtx::launcher_update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kLauncherUpdateLog = "vantorix_lib::launcher_update";

constexpr std::string_view kInstallBusy = "Uma atualização do launcher já está em andamento.";

// "404 Not Found"; a code without a standard phrase stands alone.
std::string status_line(int status) {
    const std::string_view reason = http::reason_phrase(status);
    return reason.empty() ? fmt::format("{}", status) : fmt::format("{} {}", status, reason);
}

// A folder of our own in the user's temporary folder (mode 0700, a fresh random name), so that no
// other user can place, swap or read the installer between its download and its start.
Result<fs::path> make_private_folder() {
    // The error-code overload turns an unusable temporary folder into an ordinary failure instead
    // of an exception.
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return fail_os(ec.value());
    // `mkdtemp` replaces the six trailing X in place, so the pattern must be a writable string. It
    // chooses the name and creates the folder in one step; doing these separately would leave a
    // gap in which another process could take the name.
    std::string pattern = (temp / "vantorix-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail_os(errno);
    return fs::path(pattern);
}

// One installation at a time: two would write and start installers under each other's feet.
class InstallPermit {
  public:
    static std::optional<InstallPermit> acquire() {
        // `exchange` sets the flag and answers its former value in one step, so of two
        // simultaneous calls only one sees false and gets the permit.
        if (busy().exchange(true))
            return std::nullopt;
        return InstallPermit();
    }
    // The moved-from permit gives up its claim. `acquire` needs this: its temporary is moved into
    // the optional and then destroyed, and without the reset that destruction would clear the flag
    // while the installation still runs.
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
    // True in the one object that has to clear the flag, false once moved from.
    bool held_ = true;
};

// The self-update's text for each step a download can fail at.
constexpr auto kInstallerDownloadTexts = download::stage_texts(
    {
        {download::Stage::request, "Falha no download: {cause}"},
        {download::Stage::status, "Download falhou ({status_line}): {error_body}"},
        {download::Stage::create, "Não foi possível criar arquivo temporário: {cause}"},
        {download::Stage::body, "Erro no download: {cause}"},
        {download::Stage::write, "Erro ao gravar instalador: {cause}"},
        {download::Stage::address, "Endereço de download recusado (use https): {final_url}"},
        {download::Stage::finish, "Erro ao finalizar download: {cause}"},
        {download::Stage::size, "Erro no download: {cause}"},
        {download::Stage::digest,
         "Checksum inválido (esperado {expected_digest}, obtido {obtained_digest})."},
        {download::Stage::commit, "Erro ao finalizar download: {cause}"},
    },
    "Erro no download: {cause}");

// The status line is built for every failure, though only the text of the status stage uses it; an
// error that carries no download failure passes 0.
std::string download_failure_text(const Error& error) {
    const download::Failure* f = download::failure_of(error);
    return download::failure_text(kInstallerDownloadTexts, error,
                                  {{"status_line", status_line(f != nullptr ? f->status : 0)}});
}

// Streams the installer into a private folder, hashing each piece as it arrives, and answers the
// path of the verified file. Every attempt has a folder of its own that no later attempt reuses, so
// on a failure the whole folder goes: a kept partial file would only pile up.
asio::awaitable<Result<fs::path>> download_installer(const events::Sink& report,
                                                     http::Client& client,
                                                     const UpdateCheckPayload& offer,
                                                     const std::string& expected_digest) {
    auto folder = make_private_folder();
    if (!folder)
        co_return failf("Não foi possível criar arquivo temporário: {}", folder.error().render());
    // The name holds no path separator, so the file lies directly in the private folder.
    // `install_launcher_update` relies on this when it removes the parent folder after a failed
    // start.
    const fs::path target = *folder / installer_file_name(offer.channel, offer.version);

    download::Options options;
    options.expected_digest = download::ExpectedDigest{digest::Algorithm::sha256, expected_digest};
    // Redirects are followed by the client; the address they ended at must be as acceptable as the
    // offered one, or the bytes came over an unprotected connection.
    options.accept_final_url = [](std::string_view url) { return is_acceptable_download_url(url); };
    const std::uint64_t offered_size = offer.size;
    // Starts at 0 because the caller has already reported 0 percent. The counter is shared so that
    // copies of the callback compare against the same value.
    auto last_percent = std::make_shared<std::uint8_t>(0);
    // `report` is captured by reference: it belongs to the awaiting installation, whose frame
    // stays alive until this download has ended.
    options.progress = [&report, offered_size, last_percent](std::uint64_t received,
                                                            std::optional<std::uint64_t> declared) {
        // The length declared by the server goes before the offer's size, which is 0 when the
        // service left it out. With neither there is nothing to divide by, so no percent is sent
        // and the download simply goes on.
        const std::uint64_t total = declared.value_or(offered_size);
        if (total == 0)
            return;
        // Widened to 128 bits so that the multiplication cannot overflow. With 1500 of 4000 bytes
        // received, 150000 / 4000 gives 37. The cap of 99 also covers more bytes than announced
        // and leaves 100 to the install step.
        const auto scaled = static_cast<unsigned __int128>(received) * 100 / total;
        const auto percent = static_cast<std::uint8_t>(std::min<unsigned __int128>(scaled, 99));
        // Only a changed whole percent becomes an event, so a stream of small pieces does not
        // flood the pages.
        if (percent != *last_percent) {
            *last_percent = percent;
            report_launcher_update_progress(report, "download", percent, fmt::format("Baixando… {}%", percent));
        }
    };

    http::Request request;
    request.url = offer.download_url;
    // The temporary file goes into the same folder as the target, so removing that folder clears
    // both.
    download::Sink sink = download::ToFile{.target = target, .temp_folder = *folder};
    auto fetched = co_await download::fetch(client, std::move(request), std::move(sink), std::move(options));
    if (!fetched) {
        // A failed removal is ignored so that the download's own error is the one reported.
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
        co_return fail(download_failure_text(fetched.error()));
    }
    co_return target;
}

}  // namespace

asio::awaitable<Result<UpdateCheck>> fetch_launcher_update(http::Client& client) {
    std::string base = config::central_base_url();
    // The configured base may end in slashes; they are dropped so that the path added below does
    // not begin with a double slash.
    while (base.ends_with('/'))
        base.pop_back();
    http::Request request;
    request.url = fmt::format("{}/api/update/check?current_version={}&channel={}", base,
                              text::url_encode(kCurrentVersion), text::url_encode(kChannel));
    auto sent = co_await client.send(std::move(request));
    if (!sent)
        co_return failf("Falha ao verificar atualização: {}", sent.error().render());

    UpdateCheck check{std::string(kCurrentVersion), std::string(kChannel), std::nullopt};
    // Tested before `success()`: 204 is a 2xx status too, and its empty body would fail as JSON.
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
    // With an offer its own channel is shown, otherwise the one that was asked for.
    out.channel = check.offer ? check.offer->channel : check.channel;
    // Without an offer these members stay empty, so a page can tell "no offer" from an offered
    // empty text or a size of 0.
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

void report_launcher_update_progress(const events::Sink& sink,
                                     std::string_view stage,
                                     std::uint8_t percent,
                                     std::string_view message) {
    // The views are copied into the event, so callers may pass temporary texts.
    events::send_progress(sink, kProgressEvent,
                          events::Progress{std::string(stage), percent, std::string(message)});
}

std::string installer_file_name(std::string_view channel, std::string_view version) {
    // Cleans each value separately, since both come from the central service: version "2.0/beta"
    // becomes "2.0_beta" and cannot lead into another folder.
    auto clean = [](std::string_view part) {
        constexpr std::string_view reserved = "<>:\"/\\|?*";
        std::string out(part);
        for (char& c : out) {
            // Compared as unsigned: where `char` is signed, the bytes of a non-ASCII UTF-8 letter
            // are negative and would count as control characters.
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
    // Replaces the whole mode with read, write and execute for the owner and nothing for anyone
    // else; without the execute bit the start below would fail.
    fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return start_failed(ec.value());
    std::vector<std::string> argv{installer.string()};
    argv.insert(argv.end(), std::begin(kInstallerArguments), std::end(kInstallerArguments));
    if (auto started = platform::start_detached(argv); !started) {
        // -1 stands for a failure that carries no system error number.
        const OsError* os = started.error().find<OsError>();
        return start_failed(os != nullptr ? os->code : -1);
    }
    return {};
}

asio::awaitable<Result<void>> install_launcher_update(events::Sink sink,
                                                      http::Client& check_client,
                                                      http::Client& download_client) {
    // Lives in the coroutine's frame, so each return below, and an exception too, gives the permit
    // back.
    auto permit = InstallPermit::acquire();
    if (!permit)
        co_return fail(std::string(kInstallBusy));

    auto fetched = co_await fetch_launcher_update(check_client);
    if (!fetched)
        co_return fail(std::move(fetched.error()));
    if (!fetched->offer)
        co_return fail("Nenhuma atualização disponível.");
    const UpdateCheckPayload offer = std::move(*fetched->offer);

    // Normalised before the length test, so surrounding blanks and upper-case digits do not
    // matter. A SHA-256 digest has 32 bytes, hence 64 hexadecimal digits.
    const std::string expected_digest = text::ascii_lower(text::trim_unicode(offer.sha256));
    if (text::trim_unicode(offer.download_url).empty())
        co_return fail("URL de download ausente.");
    if (expected_digest.size() != 64)
        co_return fail("Checksum SHA-256 inválido na Central.");
    // Tests the address untrimmed, because it is requested exactly as offered; leading blanks
    // therefore end in this refusal.
    if (!is_acceptable_download_url(offer.download_url))
        co_return failf("Endereço de download recusado (use https): {}", offer.download_url);

    log::info(kLauncherUpdateLog, "Baixando atualização do launcher {} (canal {})", offer.version, offer.channel);
    report_launcher_update_progress(sink, "download", 0, "Baixando atualização...");
    auto installer = co_await download_installer(sink, download_client, offer, expected_digest);
    if (!installer) {
        log::warn(kLauncherUpdateLog, "Atualização do launcher falhou: {}", installer.error().render());
        co_return fail(std::move(installer.error()));
    }

    // Sent before the start, so 100 percent means that the verified file is ready, not that the
    // installer is running.
    report_launcher_update_progress(sink, "install", 100, "Iniciando instalador...");
    const fs::path path = *installer;
    // The closure owns a copy of the path, so the worker thread does not depend on this frame.
    auto start = [path] { return start_installer(path); };
    auto started = co_await runtime::blocking(std::move(start));
    if (!started) {
        log::warn(kLauncherUpdateLog, "Atualização do launcher falhou: {}", started.error().render());
        // Nothing runs from the private folder after a failed start, so it goes as a whole; an
        // error while removing it must not hide the start's error.
        std::error_code ignored;
        fs::remove_all(path.parent_path(), ignored);
        co_return fail(std::move(started.error()));
    }
    log::info(kLauncherUpdateLog, "Instalador iniciado: {}", path.string());
    co_return Result<void>{};
}

}  // namespace vtx::launcher_update
