#include "base/download.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include <fmt/args.h>
#include <fmt/format.h>

#include "base/http_status.hpp"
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

// The download's state, shared by the transfer callbacks (HTTP thread) and the awaiting task, which
// reads it only once the transfer has ended.
struct State {
    Sink sink;
    Options options;
    std::optional<digest::Hasher> hasher;

    int status = 0;
    std::optional<std::uint64_t> declared;
    std::string error_body;
    std::optional<TempFile> file;
    std::string body;
    std::uint64_t received = 0;
    std::optional<Error> error;  // a failure of our own, which wins over the transfer's

    [[nodiscard]] bool successful() const { return status >= 200 && status < 300; }
    [[nodiscard]] const ToFile* to_file() const { return std::get_if<ToFile>(&sink); }

    void on_headers(int code, std::optional<std::uint64_t> length) {
        status = code;
        declared = length;
        if (!successful())
            return;
        if (to_file() != nullptr)
            open_file();
    }

    // Makes the temporary file of a file sink; a failure is kept in `error`.
    bool open_file() {
        const ToFile* f = to_file();
        auto made =
            !f->temp_path.empty()
                ? TempFile::create_at(f->temp_path)
                : TempFile::create_in(f->temp_folder.empty() ? f->target.parent_path() : f->temp_folder,
                                      f->target.filename().string());
        if (!made) {
            error =
                failure(made.error().render(), {.stage = Stage::create, .os_code = os_code_of(made.error())});
            return false;
        }
        file = std::move(*made);
        return true;
    }

    bool on_data(std::span<const std::byte> piece) {
        if (!successful()) {
            const std::size_t room =
                options.max_error_body - std::min(options.max_error_body, error_body.size());
            error_body.append(reinterpret_cast<const char*>(piece.data()), std::min(room, piece.size()));
            return true;
        }
        if (error)
            return false;
        if (const auto& most = options.max_size; most && received + piece.size() > *most) {
            error = failure(fmt::format("body larger than the limit of {} bytes", *most),
                            {.stage = Stage::size, .received = received + piece.size()});
            return false;
        }
        if (hasher)
            hasher->update(piece);
        if (file) {
            if (auto written = file->write(piece); !written) {
                error = failure(written.error().render(),
                                {.stage = Stage::write, .os_code = os_code_of(written.error())});
                return false;
            }
        } else if (const auto* memory = std::get_if<ToMemory>(&sink)) {
            if (body.size() + piece.size() > memory->limit) {
                error = failure(fmt::format("body larger than the limit of {} bytes", memory->limit),
                                {.stage = Stage::size, .received = body.size() + piece.size()});
                return false;
            }
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }
        received += piece.size();
        if (options.progress)
            options.progress(received, declared);
        return true;
    }
};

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
    request.on_headers = [s](int status, std::optional<std::uint64_t> length) {
        s->on_headers(status, length);
    };
    request.on_data = [s](std::span<const std::byte> piece) { return s->on_data(piece); };
    auto sent = co_await client.send(std::move(request));

    // The temporary file goes with every failure below: `s` holds it until the end of this frame.
    auto discard = [&s] {
        if (s->file)
            s->file->discard();
    };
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
    if (to_file != nullptr && !s->file && !s->open_file())
        co_return std::unexpected(std::move(*s->error));
    if (s->file) {
        if (auto done = s->file->finish(to_file == nullptr || to_file->to_disk); !done) {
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
    if (s->file) {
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

}  // namespace vtx::download
