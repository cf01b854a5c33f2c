/*
 * Brings one pack's installed files in line with its published index and reports how it went.
 * sync_pack_instance compares the stored record with the fetched index and leaves early when they
 * agree; otherwise it clears leftovers, wipes the stored revision and runs apply_pack_index in a
 * loop, with is_retryable_sync_error choosing between another round and giving up. The record on
 * disk is the state these steps share: the revision is erased before the first file is touched and
 * written back as an attempt's last step, so a sync that stops in between is not taken for
 * current.
 */
#include "sync/instance_sync.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/download.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"
#include "packs/instance.hpp"
#include "sync/bin_archive.hpp"
#include "sync/file_sync.hpp"
#include "sync/pack_download.hpp"
#include "sync/progress.hpp"

namespace vtx::sync {
namespace {

using namespace std::chrono_literals;

std::string trimmed(std::string_view link) {
    return std::string(text::trim_unicode(link));
}

// Sorts transfer failures by whether the same request could succeed a moment later. Time-outs and
// failed connections count whatever their curl code; the other kinds count only for the codes
// listed, so a rejected certificate or a cancelled transfer ends the sync at once.
bool retryable_transfer(const http::TransferError& t) {
    switch (t.kind) {
        case http::TransferErrorKind::Timeout:
        case http::TransferErrorKind::Connect:
            return true;
        case http::TransferErrorKind::Tls:
            return t.curl_code == CURLE_SSL_CONNECT_ERROR;  // the handshake broke, not a bad certificate
        case http::TransferErrorKind::Request:
            return t.curl_code == CURLE_SEND_ERROR;
        case http::TransferErrorKind::Body:
            return t.curl_code == CURLE_RECV_ERROR || t.curl_code == CURLE_PARTIAL_FILE ||
                   t.curl_code == CURLE_GOT_NOTHING || t.curl_code == CURLE_HTTP2_STREAM ||
                   t.curl_code == CURLE_HTTP2;
        case http::TransferErrorKind::Cancelled:
        case http::TransferErrorKind::Other:
            return false;
    }
    return false;
}

// What a sync of the pack killed part-way leaves behind: the downloads' temporary files
// ("{target}.vtxtmp") wherever in the game folder the index put them, the base archive's staging
// folder, and the base archive and its temporary file in the cache (every sync downloads the archive
// afresh). Only a sync writes these, and it holds the pack permit, so none is being written now.
// Answers how many were removed; what cannot be removed is left for the next sync.
std::size_t remove_interrupted_sync(const fs::path& game_dir, const fs::path& cached_archive) {
    std::size_t removed = 0;
    // Counts one per path, not per file: a staging folder holding 50 files adds 1. An error is
    // swallowed and leaves the count as it was.
    auto remove = [&removed](const fs::path& path) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is gone is still found
        // and removed.
        if (fs::symlink_status(path, ec).type() == fs::file_type::not_found)
            return;
        const auto gone = fs::remove_all(path, ec);
        if (!ec && gone != 0)
            ++removed;
    };
    // Removed before the walk below, which then has no staged files to go through.
    remove(game_dir / ".bin-tmp");
    remove(cached_archive);
    // The suffix must stay the one download_verified appends to its target, here and in the walk
    // below.
    remove(fs::path(cached_archive.string() + ".vtxtmp"));
    const auto walk = fs::directory_options::skip_permission_denied;
    std::error_code ec;
    // The increment that takes an error code does not throw; the first error it reports ends the
    // walk, and whatever was not reached stays. Links to directories are not followed, so the walk
    // stays inside the game folder.
    for (fs::recursive_directory_iterator it(game_dir, walk, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // "mods/a.jar.vtxtmp" is deleted and "mods/a.jar" stays. A directory with the suffix is
        // kept, and a failed removal is not counted, nor does it stop the walk, since it has its
        // own error code.
        if (it->path().filename().string().ends_with(".vtxtmp") && !it->is_directory(type_ec) &&
            fs::remove(it->path(), type_ec))
            ++removed;
    }
    return removed;
}

// The clean-up above, on the blocking pool; it never fails the sync.
boost::asio::awaitable<void> clean_interrupted_sync(const std::string& pack_id) {
    auto game_dir = config::instance_minecraft_dir(pack_id);
    auto cached = pack_bin_cache_path(pack_id);
    if (!game_dir || !cached)
        co_return;
    // The closure owns both paths, so the work on the pool does not depend on this coroutine's
    // locals.
    auto work = [dir = std::move(*game_dir), archive = std::move(*cached)] {
        return remove_interrupted_sync(dir, archive);
    };
    try {
        if (const std::size_t removed = co_await runtime::blocking(std::move(work)); removed != 0)
            log::info(kPackSyncLog,
                      "{} arquivo(s) temporário(s) de uma sincronização interrompida removido(s)", removed);
    } catch (const std::exception& e) {
        log::warn(kPackSyncLog, "Limpeza de uma sincronização interrompida: {}", e.what());
    }
}

}  // namespace

// Decides by the error's payload, never by its text. A 404 from download_verified arrives as
// RemoteFileMissing and is retried, while a plain download failure with status 404 is not; 429 and
// 503 are. An error without a known payload, such as a cancelled download, ends up at the final
// false.
bool is_retryable_sync_error(const Error& error) {
    if (error.find<RemoteFileMissing>() != nullptr || error.find<RemoteContentMismatch>() != nullptr ||
        error.find<ElapsedTimeout>() != nullptr)
        return true;
    if (const download::Failure* f = download::failure_of(error)) {
        if (f->stage == download::Stage::status)
            return f->status == 429 || (f->status >= 500 && f->status <= 599);
        // A download refused for its address carries a failure without a transfer, so it comes out
        // as false here.
        return f->transfer && retryable_transfer(*f->transfer);
    }
    if (const http::TransferError* t = http::transfer_error(error))
        return retryable_transfer(*t);
    return false;
}

Error pack_update_pending_error() {
    return Error::with_payload(std::string(kPackUpdatePendingText), PackUpdatePending{});
}

boost::asio::awaitable<Result<SyncCounts>> apply_pack_index(events::Sink sink,
                                                            http::Client& client,
                                                            std::string pack_id,
                                                            std::string index_link,
                                                            const PackIndex& index) {
    auto report = co_await sync_pack_files(client, pack_id, index, sink);
    if (!report)
        co_return fail(std::move(report.error()));
    // Loaded from disk after the file sync, so it already lacks the revision that
    // sync_pack_instance cleared. Changes below stay in memory until the save at the end; a
    // failure before that leaves the stored record as it was.
    auto record = packs::load_instance(pack_id);
    if (!record)
        co_return fail(std::move(record.error()));
    record->pack_files = std::move(report->player_files);
    record->pack_files_migrated = true;
    if (index.bin) {
        // Anything but a definite match downloads the archive, which is stricter than the test in
        // sync_pack_instance, where only a definite mismatch forces a sync.
        if (bin_sha1_matches(index.bin, record->bin_sha1) != BinShaMatch::match) {
            report_sync_progress(sink, 92, "Baixando binário base...");
            auto archive = co_await download_pack_bin(client, pack_id, *index.bin);
            if (!archive)
                co_return fail(std::move(archive.error()));
            report_sync_progress(sink, 96, "Extraindo binário base...");
            auto extracted = co_await extract_pack_bin(pack_id, *archive);
            // The archive goes either way: the next sync downloads it again, and on a full disk it
            // is most of what fills it.
            std::error_code ec;
            // Removed before the extraction's result is looked at, so both outcomes pass here. A
            // failed removal is ignored, as the next sync's clean-up tries again.
            fs::remove(*archive, ec);
            if (!extracted)
                co_return fail(std::move(extracted.error()));
        }
        record->bin_sha1 = index.bin->sha1;
    }
    record->index_url = trimmed(index_link);
    record->pack_revision = index.revision;
    if (auto saved = packs::save_instance(*record); !saved)
        co_return fail(std::move(saved.error()));
    co_return SyncCounts{report->downloaded, report->removed, report->preserved};
}

boost::asio::awaitable<Result<SyncOutcome>> sync_pack_instance(events::Sink sink,
                                                               http::Client& client,
                                                               std::string pack_id,
                                                               std::string index_link) {
    const std::string link = trimmed(index_link);
    report_sync_progress(sink, 0, "Verificando atualizações do modpack...");
    auto index = co_await fetch_pack_index(client, link);
    if (!index)
        co_return fail(std::move(index.error()));
    auto record = packs::load_instance(pack_id);
    if (!record)
        co_return fail(std::move(record.error()));

    // The stored link is trimmed too, so one saved with stray white space still compares equal. A
    // record with no link or no revision counts as different.
    const bool same_link = record->index_url && trimmed(*record->index_url) == link;
    const bool same_revision = record->pack_revision && *record->pack_revision == index->revision;
    if (same_link && same_revision &&
        bin_sha1_matches(index->bin, record->bin_sha1) != BinShaMatch::no_match) {
        // The pack is already current, so failing to record the baseline is only logged.
        if (auto baseline = co_await record_delta_baseline(pack_id, *index, *record); !baseline)
            log::warn(kPackSyncLog, "[delta] baseline dos arquivos do jogador não registrado: {}",
                      baseline.error());
        report_sync_progress(sink, 100, "Modpack atualizado");
        co_return SyncOutcome{.already_current = true};
    }

    report_sync_progress(sink, 3, "Nova versão detectada — sincronizando...");
    // A killed sync leaves the record without a revision, so the next sync always comes this way.
    co_await clean_interrupted_sync(pack_id);
    // Must reach the disk before the loop, because apply_pack_index loads the record afresh. If
    // this save fails, no pack file has been changed yet.
    record->pack_revision.reset();
    if (auto saved = packs::save_instance(*record); !saved)
        co_return fail(std::move(saved.error()));

    // Leaves only by returning. With kMaxSyncRetries at 2 there are at most three attempts:
    // failures with retries at 0 and 1 go round again, the one at 2 gives up.
    for (int retries = 0;;) {
        auto attempt = co_await apply_pack_index(sink, client, pack_id, link, *index);
        if (attempt) {
            report_sync_progress(sink, 100, "Atualização concluída");
            co_return SyncOutcome{.already_current = false, .counts = *attempt};
        }
        Error error = std::move(attempt.error());
        if (!is_retryable_sync_error(error))
            co_return fail(std::move(error));
        log::warn(kPackSyncLog,
                  "Arquivo do modpack ausente no servidor durante a sincronização: {} (índice {})", error,
                  index->revision);
        if (retries == kMaxSyncRetries) {
            log::error(kPackSyncLog,
                       "Desistindo: índice {} continua apontando para arquivo inexistente no servidor ({})",
                       index->revision, error);
            // Only missing or differing files suggest a pack being republished; a time-out or
            // broken connection keeps its own error.
            if (error.find<RemoteFileMissing>() != nullptr || error.find<RemoteContentMismatch>() != nullptr)
                co_return fail(pack_update_pending_error());
            co_return fail(std::move(error));
        }
        ++retries;
        report_sync_progress(sink, 3, fmt::format("Tentando atualizar novamente ({}/{})...", retries, kMaxSyncRetries));
        // Waits before fetching, so the new index is as recent as possible when the next attempt
        // starts.
        co_await runtime::sleep_for(runtime::scaled(2s));
        // A failure here ends the sync even when retries remain.
        auto fresh = co_await fetch_pack_index(client, link);
        if (!fresh)
            co_return fail(std::move(fresh.error()));
        if (fresh->revision == index->revision) {
            log::info(kPackSyncLog, "Repetindo downloads da revisão {} após falha transitória",
                      index->revision);
        } else {
            log::info(kPackSyncLog, "Índice mudou durante a sincronização ({} → {}) — reaplicando delta",
                      index->revision, fresh->revision);
        }
        // Replaced even when the revision is unchanged. This is safe for apply_pack_index, which
        // holds a reference to the index, because the attempt has finished by now.
        index = std::move(fresh);
    }
}

}  // namespace vtx::sync
