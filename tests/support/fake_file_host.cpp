/*
 * Serves published strings over HTTP and makes chosen paths misbehave. Tests fill a map from path
 * to content, behaviour and served counter; the server's fallback handler counts the request,
 * looks the path up there and shapes the response from the behaviour. One mutex guards the map and
 * the counts, as requests may arrive while a test changes them.
 */
#include "support/fake_file_host.hpp"

#include <utility>

#include "base/text.hpp"

namespace vtx::test {

using namespace std::chrono_literals;

FakeFileHost::FakeFileHost() {
    server_.fallback([this](const TestRequest& request) { return answer(request); });
}

void FakeFileHost::put(std::string path, std::string content, FileBehaviour behaviour) {
    auto shared = std::make_shared<const std::string>(std::move(content));
    std::lock_guard lock(mutex_);
    files_[std::move(path)] = Published{std::move(shared), behaviour, 0};
}

// Restarts the failure count, so `failures` applies anew from the next request. An unknown path
// becomes an empty file here.
void FakeFileHost::behave(const std::string& path, FileBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    auto& file = files_[path];
    if (!file.content)
        file.content = std::make_shared<const std::string>();
    file.behaviour = behaviour;
    file.served = 0;
}

void FakeFileHost::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

std::string FakeFileHost::url(std::string_view path) const {
    return server_.url("/" + std::string(path));
}

int FakeFileHost::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

int FakeFileHost::total_requests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, n] : counts_)
        total += n;
    return total;
}

void FakeFileHost::clear_counts() {
    std::lock_guard lock(mutex_);
    counts_.clear();
}

TestResponse FakeFileHost::answer(const TestRequest& request) {
    const std::string path = text::percent_decode(std::string_view(request.path).substr(1));
    std::lock_guard lock(mutex_);
    ++counts_[path];
    auto it = files_.find(path);
    if (it == files_.end())
        return TestResponse::text("not found", 404);
    Published& file = it->second;
    const FileBehaviour& b = file.behaviour;
    // The counter includes failed answers: with failures = 2, the requests that see 0 and 1 fail,
    // and the third sees 2 and gets the file.
    if (file.served++ < b.failures)
        return TestResponse::text("unavailable", b.failure_status);
    TestResponse response;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.delay = b.answer_delay;
    if (!b.wrong_size && !b.wrong_content) {
        response.shared_body = file.content;
    } else {
        // An altered body needs its own copy, as the published string is shared with other
        // responses.
        response.body = *file.content;
    }
    if (b.wrong_size)
        response.body += 'x';
    // XOR with a nonzero mask changes the byte and keeps the length. An empty body has no byte to
    // flip, so it grows to one.
    if (b.wrong_content) {
        if (response.body.empty())
            response.body = "x";
        else
            response.body[response.body.size() / 2] ^= 0x5a;
    }
    // The stall wins when a drip is set too.
    if (b.stall_after_headers) {
        response.chunk_size = 1;
        response.chunk_delay = 60s;
    } else if (b.drip_bytes > 0) {
        response.chunk_size = b.drip_bytes;
        response.chunk_delay = b.drip_every;
    }
    return response;
}

}  // namespace vtx::test
