// Xlib's macros must not reach the other sources of a combined unit: compiled on its own (see
// tests/CMakeLists.txt), with Xlib included after the rest.
#include "support/fake_window_manager.hpp"

#include <algorithm>
#include <utility>

#include "base/env.hpp"
#include "support/eventually.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace vtx::test {
namespace {

// The code of the last error on a manager's connection; the test thread is the only one using it.
thread_local int last_x_error = 0;

// Xlib calls this for an error met while it waits for a reply. A nonzero return marks the error as
// dealt with, so the default handler, which ends the process, is not called for it; the zero in
// code becomes the result of the waiting call.
int note_x_error(Display*, xError* error, XExtCodes*, int* code) {
    last_x_error = error->errorCode;
    *code = 0;
    return 1;
}

}  // namespace

struct FakeWindowManager::Connection {
    Display* display = nullptr;
    Window root = 0;
    std::vector<Window> own;     // the windows made here, destroyed at the end
    std::vector<Window> listed;  // _NET_CLIENT_LIST, in order
    std::vector<Message> messages;

    ~Connection() {
        // start() also drops a Connection whose display never opened; there is nothing to undo
        // then.
        if (display == nullptr)
            return;
        XDeleteProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False));
        for (Window w : own)
            XDestroyWindow(display, w);
        XCloseDisplay(display);  // gives the root's redirection back
    }

    Atom atom(const char* name) const { return XInternAtom(display, name, False); }

    void handle(XEvent& event) {
        switch (event.type) {
            case ClientMessage: {
                Message m;
                m.window = event.xclient.window;
                // When the name cannot be had the type stays empty, and the message is recorded
                // all the same.
                if (char* name = XGetAtomName(display, event.xclient.message_type)) {
                    m.type = name;
                    XFree(name);
                }
                std::copy(std::begin(event.xclient.data.l), std::end(event.xclient.data.l), m.data.begin());
                messages.push_back(std::move(m));
                break;
            }
            case MapRequest:
                // Under redirection the server only reports the other client's map request;
                // without this call the window would stay unmapped.
                XMapWindow(display, event.xmaprequest.window);
                break;
            case ConfigureRequest: {
                const XConfigureRequestEvent& r = event.xconfigurerequest;
                // The client's own value_mask goes along, so the server applies just the fields
                // the client set and ignores the rest of this struct.
                XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
                XConfigureWindow(display, r.window, static_cast<unsigned>(r.value_mask), &changes);
                break;
            }
            default:
                break;
        }
    }
};

std::expected<std::unique_ptr<FakeWindowManager>, std::string> FakeWindowManager::start() {
    const auto name = env::get("DISPLAY");
    if (!name || name->empty())
        return std::unexpected("no DISPLAY");
    auto x = std::make_unique<Connection>();
    // The server starts afresh when its last client leaves and refuses connections for that moment.
    (void)eventually([&] {
        x->display = XOpenDisplay(name->c_str());
        return x->display != nullptr;
    });
    if (x->display == nullptr)
        return std::unexpected("the display " + *name + " cannot be opened");
    // Adds a client-side extension to get an error hook for this connection alone;
    // XSetErrorHandler would change the whole process.
    if (XExtCodes* codes = XAddExtension(x->display))
        XESetError(x->display, codes->extension, note_x_error);
    x->root = DefaultRootWindow(x->display);
    last_x_error = 0;
    // One client at a time may select the redirect; a second gets an error. XSelectInput is merely
    // buffered, so XSync waits until the server has dealt with it before last_x_error is read.
    XSelectInput(x->display, x->root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(x->display, False);
    if (last_x_error != 0)
        return std::unexpected("another window manager holds the root");
    return std::unique_ptr<FakeWindowManager>(new FakeWindowManager(std::move(x)));
}

FakeWindowManager::FakeWindowManager(std::unique_ptr<Connection> connection) : x_(std::move(connection)) {}

// Defined here because Connection is complete only in this source.
FakeWindowManager::~FakeWindowManager() = default;

std::uint64_t FakeWindowManager::add_client(Client client) {
    Display* d = x_->display;
    const Window w = XCreateSimpleWindow(d, x_->root, 0, 0, 320, 240, 0, 0, 0);
    x_->own.push_back(w);
    if (client.pid) {
        // Xlib takes format-32 property data as an array of long, also where long has 64 bits, so
        // the pid is widened first.
        const long pid = *client.pid;
        XChangeProperty(d, w, x_->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    if (client.minimized) {
        const long hidden = static_cast<long>(x_->atom("_NET_WM_STATE_HIDDEN"));
        XChangeProperty(d, w, x_->atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&hidden), 1);
    }
    // The redirection belongs to this connection, so its own map takes effect at once and comes
    // back as no MapRequest.
    if (client.mapped)
        XMapWindow(d, w);
    // Listed last, so whoever finds the window in the list also finds its properties.
    x_->listed.push_back(w);
    publish_client_list();
    return w;
}

void FakeWindowManager::remove_clients() {
    // Vanished clients are in listed but not in own, so no window is destroyed twice.
    for (Window w : x_->own)
        XDestroyWindow(x_->display, w);
    x_->own.clear();
    x_->listed.clear();
    publish_client_list();
    (void)take_messages();
}

void FakeWindowManager::add_vanished_client() {
    Display* d = x_->display;
    const Window w = XCreateSimpleWindow(d, x_->root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, w);
    x_->listed.push_back(w);
    publish_client_list();
}

void FakeWindowManager::publish_client_list() {
    // An empty list is written as a property of length zero, not removed.
    std::vector<long> ids(x_->listed.begin(), x_->listed.end());
    XChangeProperty(x_->display, x_->root, x_->atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(ids.data()), static_cast<int>(ids.size()));
    XSync(x_->display, False);
}

std::string FakeWindowManager::atom_name(long atom) const {
    std::string out;
    if (char* name = XGetAtomName(x_->display, static_cast<Atom>(atom))) {
        out = name;
        XFree(name);
    }
    return out;
}

void FakeWindowManager::pump() {
    // QueuedAfterFlush sends buffered requests and reads what has arrived without blocking, so
    // XNextEvent has an event at hand. The check that ends the loop also sends the calls made by
    // handle().
    while (XEventsQueued(x_->display, QueuedAfterFlush) > 0) {
        XEvent event;
        XNextEvent(x_->display, &event);
        x_->handle(event);
    }
}

std::vector<FakeWindowManager::Message> FakeWindowManager::take_messages() {
    // The round trip brings in the events the server had already sent; pump() alone could miss
    // those still under way.
    XSync(x_->display, False);
    pump();
    return std::exchange(x_->messages, {});
}

}  // namespace vtx::test
