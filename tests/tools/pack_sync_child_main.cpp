// vtx_pack_sync_child: one sync of an installed pack as a process of its own, for the tests that
// kill a sync part-way and run it again.
//
//   vtx_pack_sync_child PACK_ID INDEX_LINK
//
// The data folder is the one HOME names (the test's own). Exits 0 when the sync succeeded, 1 with
// the error on standard error otherwise.
#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/http.hpp"
#include "base/runtime.hpp"
#include "sync/instance_sync.hpp"

int main(int argc, char** argv) {
    using namespace vtx;
    if (argc != 3) {
        std::fprintf(stderr, "usage: vtx_pack_sync_child PACK_ID INDEX_LINK\n");
        return 2;
    }
    auto client = http::Client::create(http::ClientOptions{.user_agent = "vtx-test"});
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().render().c_str());
        return 1;
    }
    const events::Sink quiet = [](std::string_view, const json::Value&) {};
    auto done = boost::asio::co_spawn(runtime::executor(),
                                      sync::sync_pack_instance(quiet, **client, argv[1], argv[2]),
                                      boost::asio::use_future)
                    .get();
    if (!done)
        std::fprintf(stderr, "%s\n", done.error().render().c_str());
    runtime::shutdown();
    http::shutdown();
    return done ? 0 : 1;
}
