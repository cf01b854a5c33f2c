#include "base/download.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <fmt/args.h>
#include <fmt/format.h>

#include "base/http_status.hpp"
#include "base/runtime.hpp"
#include "base/temp_file.hpp"
#include "base/text.hpp"

namespace vtx::download {
namespace {

namespace fs = std::filesystem;

Error failure(std::string cause, Failure details) {
    return Error::with_payload(std::move(cause), std::move(details));
}

int os_code_of(const Error& e) {
    const OsError* os = e.find<OsError>();
    return os != nullptr ? os->code : 0;
}

// A file's body goes to the disk in blocks of this size; while more than kMostQueued bytes of it
// wait for the disk the transfer is held back, and it goes on once less than kResumeBelow do.
constexpr std::size_t kWriteBlock = 256 * 1024;
constexpr std::size_t kMostQueued = 8 * 1024 * 1024;
constexpr std::size_t kResumeBelow = 2 * 1024 * 1024;

// The download's state, shared by the transfer callbacks (HTTP thread), the jobs that hash and
// write a file's blocks (one strand of the blocking pool) and the awaiting task, which reads it
// only once the transfer has ended and the strand has run dry.
struct State : std::enable_shared_from_this<State> {
    Sink sink;
    Options options;
    std::optional<digest::Hasher> hasher;

    int status = 0;
    std::optional<std::uint64_t> declared;
    std::string error_body;
    std::optional<TempFile> file;
    bool file_open = false;             // `file` is there (read by the HTTP thread)
    std::optional<Error> create_error;  // the temporary file could not be made
    std::string body;
    std::uint64_t received = 0;
    std::optional<Error> error;  // a failure of our own, which wins over the transfer's

    // A file sink's writing: blocks gathered on the HTTP thread, hashed and written on the strand
    // (made at the first full block; a smaller body is written by the task once it is complete).
    std::optional<runtime::BlockingStrand> strand;
    std::shared_ptr<http::FlowGate> gate;
    std::vector<std::byte> block;  // HTTP thread
    std::atomic<std::size_t> queued{0};
    std::atomic<bool> write_failed{false};
    std::optional<Error> write_error;  // strand

    [[nodiscard]] bool successful() const { return status >= 200 && status < 300; }
    [[nodiscard]] const ToFile* to_file() const { return std::get_if<ToFile>(&sink); }

    void on_headers(int code, std::optional<std::uint64_t> length) {
        status = code;
        declared = length;
        // A file that could not be made fails the download only once the answer would have filled it.
        if (successful() && to_file() != nullptr && !file_open && create_error)
            error = std::move(*create_error);
        if (file_open && successful())
            block.reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(length.value_or(kWriteBlock), kWriteBlock)));
    }

    // Makes the temporary file of a file sink; a failure is kept in `create_error`.
    void open_file() {
        const ToFile* f = to_file();
        auto made =
            !f->temp_path.empty()
                ? TempFile::create_at(f->temp_path)
                : TempFile::create_in(f->temp_folder.empty() ? f->target.parent_path() : f->temp_folder,
                                      f->target.filename().string());
        if (!made) {
            create_error =
                failure(made.error().render(), {.stage = Stage::create, .os_code = os_code_of(made.error())});
            return;
        }
        file = std::move(*made);
        file_open = true;
        gate = std::make_shared<http::FlowGate>();
    }

    bool on_data(std::span<const std::byte> piece) {
        if (!successful()) {
            const std::size_t room =
                options.max_error_body - std::min(options.max_error_body, error_body.size());
            error_body.append(reinterpret_cast<const char*>(piece.data()), std::min(room, piece.size()));
            return true;
        }
        if (error || write_failed.load())
            return false;
        if (const auto& most = options.max_size; most && received + piece.size() > *most) {
            error = failure(fmt::format("body larger than the limit of {} bytes", *most),
                            {.stage = Stage::size, .received = received + piece.size()});
            return false;
        }
        if (file_open) {
            block.insert(block.end(), piece.begin(), piece.end());
            if (block.size() >= kWriteBlock)
                hand_over(received + piece.size());
        } else if (const auto* memory = std::get_if<ToMemory>(&sink)) {
            if (body.size() + piece.size() > memory->limit) {
                error = failure(fmt::format("body larger than the limit of {} bytes", memory->limit),
                                {.stage = Stage::size, .received = body.size() + piece.size()});
                return false;
            }
            if (hasher)
                hasher->update(piece);
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }
        received += piece.size();
        if (options.progress)
            options.progress(received, declared);
        return true;
    }

    // Hands the gathered block to the strand (HTTP thread); `taken` bytes of the body have come.
    void hand_over(std::uint64_t taken) {
        std::vector<std::byte> full;
        full.swap(block);
        const std::uint64_t left = !declared ? kWriteBlock : *declared > taken ? *declared - taken : 0;
        block.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(left, kWriteBlock)));
        if (!strand)
            strand.emplace(runtime::blocking_strand());
        const std::size_t n = full.size();
        if (queued.fetch_add(n) + n > kMostQueued) {
            gate->close();
            // The strand may have run dry between the count and the close.
            if (queued.load() <= kResumeBelow)
                gate->open();
        }
        auto job = [self = shared_from_this(), full = std::move(full)] {
            self->write_block(full);
            self->queued.fetch_sub(full.size());
            if (self->queued.load() <= kResumeBelow && self->gate->closed())
                self->gate->open();
        };
        runtime::post_blocking(*strand, std::move(job));
    }

    // Hashes and writes one block (on the strand).
    void write_block(std::span<const std::byte> bytes) {
        if (!write_error) {
            if (hasher)
                hasher->update(bytes);
            if (auto written = file->write(bytes); !written) {
                write_error = failure(written.error().render(),
                                      {.stage = Stage::write, .os_code = os_code_of(written.error())});
                write_failed = true;
            }
        }
    }
};

// Waits until the strand has written every block handed to it, and then, when the body is complete,
// the last one that was still being gathered.
boost::asio::awaitable<void> drain_writes(std::shared_ptr<State> s, bool write_rest) {
    if (!s->strand) {
        // Nothing went to the strand: a small body is written here, without two hops to the pool.
        if (write_rest && !s->block.empty())
            s->write_block(s->block);
        s->block = {};
        co_return;
    }
    auto rest = [s, write_rest] {
        if (write_rest && !s->block.empty())
            s->write_block(s->block);
        s->block.clear();
    };
    co_await runtime::blocking_on(*s->strand, std::move(rest));
}

}  // namespace

boost::asio::awaitable<Result<Downloaded>> fetch(http::Client& client,
                                                 http::Request request,
                                                 Sink sink,
                                                 Options options) {
    auto s = std::make_shared<State>();
    s->sink = std::move(sink);
    s->options = std::move(options);
    if (s->options.expected_digest) {
        s->hasher.emplace(s->options.expected_digest->algorithm);
    } else if (s->options.compute_digest) {
        s->hasher.emplace(*s->options.compute_digest);
    }
    // The file is ready before the request goes out, so the transfer thread never makes one.
    if (s->to_file() != nullptr) {
        s->open_file();
        request.gate = s->gate;
    }
    request.on_headers = [s](int status, std::optional<std::uint64_t> length) {
        s->on_headers(status, length);
    };
    request.on_data = [s](std::span<const std::byte> piece) { return s->on_data(piece); };
    auto sent = co_await client.send(std::move(request));
    auto drained = drain_writes(s, sent && sent->success() && !s->error);
    co_await std::move(drained);

    // The temporary file goes with every failure below: `s` holds it until the end of this frame.
    auto discard = [&s] {
        if (s->file)
            s->file->discard();
    };
    if (s->write_error) {
        discard();
        co_return std::unexpected(std::move(*s->write_error));
    }
    if (s->error) {
        discard();
        co_return std::unexpected(std::move(*s->error));
    }
    if (!sent) {
        discard();
        Failure details;
        if (const http::TransferError* t = http::transfer_error(sent.error()))
            details.transfer = *t;
        const bool answered = http::answer_started(sent.error());
        if (answered && !s->successful()) {
            // The error body broke off: the status is still what the answer said.
            details.stage = Stage::status;
            details.status = s->status;
        } else {
            details.stage = answered ? Stage::body : Stage::request;
        }
        co_return std::unexpected(failure(sent.error().render(), std::move(details)));
    }
    if (!sent->success()) {
        discard();
        co_return std::unexpected(
            failure(fmt::format("HTTP status {}", sent->status), {.stage = Stage::status,
                                                                  .status = sent->status,
                                                                  .error_body = std::move(s->error_body),
                                                                  .effective_url = sent->effective_url}));
    }
    if (s->options.accept_final_url && !s->options.accept_final_url(sent->effective_url)) {
        discard();
        co_return std::unexpected(failure(fmt::format("download address refused: {}", sent->effective_url),
                                          {.stage = Stage::address, .effective_url = sent->effective_url}));
    }
    const ToFile* to_file = s->to_file();
    // A successful download to a file leaves a file, even of an answer whose headers were never
    // reported.
    if (to_file != nullptr && !s->file)
        co_return std::unexpected(std::move(*s->create_error));
    const bool later = to_file != nullptr && to_file->write_back;
    if (s->file && !later) {
        if (auto done = s->file->finish(to_file->to_disk); !done) {
            discard();
            co_return std::unexpected(failure(done.error().render(),
                                              {.stage = Stage::finish, .os_code = os_code_of(done.error())}));
        }
    }
    if (const auto& expected = s->options.expected_size; expected && s->received != *expected) {
        discard();
        co_return std::unexpected(failure(fmt::format("unexpected size ({} != {})", s->received, *expected),
                                          {.stage = Stage::size,
                                           .effective_url = sent->effective_url,
                                           .received = s->received,
                                           .expected_size = *expected}));
    }
    if (const auto& least = s->options.min_size; least && s->received < *least) {
        discard();
        co_return std::unexpected(
            failure(fmt::format("body smaller than {} bytes", *least),
                    {.stage = Stage::size, .effective_url = sent->effective_url, .received = s->received}));
    }
    Downloaded out;
    if (s->hasher)
        out.digest_hex = s->hasher->finish_hex();
    if (const auto& expected = s->options.expected_digest; expected && out.digest_hex != expected->hex) {
        discard();
        co_return std::unexpected(
            failure(fmt::format("digest mismatch ({} != {})", out.digest_hex, expected->hex),
                    {.stage = Stage::digest,
                     .effective_url = sent->effective_url,
                     .received = s->received,
                     .expected_digest = expected->hex,
                     .obtained_digest = out.digest_hex}));
    }
    if (s->file && later) {
        auto kept = s->file->commit_open(to_file->target);
        if (!kept) {
            co_return std::unexpected(failure(kept.error().render(),
                                              {.stage = Stage::commit, .os_code = os_code_of(kept.error())}));
        }
        to_file->write_back->add(std::move(*kept), to_file->target);
    } else if (s->file) {
        if (auto kept = s->file->commit(to_file->target); !kept) {
            co_return std::unexpected(failure(kept.error().render(),
                                              {.stage = Stage::commit, .os_code = os_code_of(kept.error())}));
        }
    }
    out.status = sent->status;
    out.effective_url = std::move(sent->effective_url);
    out.declared_length = s->declared;
    out.size = s->received;
    out.body = std::move(s->body);
    co_return out;
}

std::string failure_text(const StageTexts& texts,
                         const Error& error,
                         std::initializer_list<TextValue> values) {
    const Failure* f = failure_of(error);
    const Failure none;
    const Failure& details = f != nullptr ? *f : none;
    const std::string_view pattern =
        f != nullptr ? texts.by_stage[static_cast<std::size_t>(f->stage)] : texts.without_failure;
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    args.push_back(fmt::arg("cause", error.render()));
    args.push_back(fmt::arg("status", details.status));
    args.push_back(fmt::arg("status_text", http::status_text(details.status)));
    args.push_back(fmt::arg("error_body", text::lossy_utf8(details.error_body)));
    args.push_back(fmt::arg("final_url", details.effective_url));
    args.push_back(fmt::arg("received", details.received));
    args.push_back(fmt::arg("expected_size", details.expected_size));
    args.push_back(fmt::arg("expected_digest", details.expected_digest));
    args.push_back(fmt::arg("obtained_digest", details.obtained_digest));
    for (const auto& v : values)
        args.push_back(fmt::arg(v.name, v.value));
    return fmt::vformat(pattern, args);
}

Error step_failure(std::string step, const Error& error) {
    const Failure* f = failure_of(error);
    if (f == nullptr)
        return error.context(std::move(step));
    switch (f->stage) {
        case Stage::address:
        case Stage::digest:
            return Error(std::move(step));  // the text says it all
        case Stage::status:
            return Error(fmt::format("HTTP {}", f->status)).context(std::move(step));
        default:
            return error.context(std::move(step));
    }
}

}  // namespace vtx::download
