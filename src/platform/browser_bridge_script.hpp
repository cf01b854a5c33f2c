// The page side of the browser host's bridge: the same window.__VTX_BRIDGE__ object the desktop
// window injects, speaking HTTP (commands) and a WebSocket (events) to the host that served the
// page. "@TOKEN@" is replaced by the host's token and "@WINDOW@" by the page's window label as a
// script string; both stay in the closure.
//
// As in the desktop window, a page is one window's: its calls name that window (X-Vtx-Window), its
// socket asks for that window's events only, and listen() resolves once the socket is open, so an
// event emitted after that is never missed.
#pragma once

#include <string_view>

namespace vtx::platform {

inline constexpr std::string_view kBrowserBridgeTokenPlaceholder = "@TOKEN@";
inline constexpr std::string_view kBrowserBridgeWindowPlaceholder = "@WINDOW@";

inline constexpr std::string_view kBrowserBridgeScript = R"JS(<script>(function () {
  'use strict';
  if (window.__VTX_BRIDGE__) return;
  const token = '@TOKEN@';
  const label = @WINDOW@;
  const listeners = new Map();
  let nextListener = 1;
  let socket = null;
  let socketOpen = false;
  // listen() calls waiting for the socket to open (or to fail: a page never hangs on it).
  let waiting = [];

  function toBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  async function invoke(cmd, args) {
    const bytes = toBytes(args);
    const headers = { Authorization: 'Bearer ' + token, 'X-Vtx-Window': label };
    let body;
    if (bytes) {
      headers['Content-Type'] = 'application/octet-stream';
      headers['X-Vtx-Cmd'] = String(cmd);
      body = bytes;
    } else {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    }
    const response = await fetch('/__vtx/invoke', { method: 'POST', headers, body });
    const answer = await response.json();
    if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
    throw answer.err;
  }

  function settleWaiting() {
    const settled = waiting;
    waiting = [];
    for (const resolve of settled) resolve();
  }

  function connect() {
    if (socket) return;
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    socket = new WebSocket(scheme + location.host + '/__vtx/events?token=' + encodeURIComponent(token) +
      '&window=' + encodeURIComponent(label));
    socket.onopen = () => { socketOpen = true; settleWaiting(); };
    socket.onmessage = (message) => {
      let frame;
      try { frame = JSON.parse(message.data); } catch (_) { return; }
      if (frame === null || typeof frame !== 'object') return;
      if (typeof frame.window === 'string' && frame.window !== label) return;
      for (const [id, entry] of Array.from(listeners)) {
        if (entry.event === frame.event) {
          try { entry.cb({ event: frame.event, id, payload: frame.payload }); } catch (e) { console.error(e); }
        }
      }
    };
    socket.onclose = () => {
      socket = null;
      socketOpen = false;
      settleWaiting();
      if (listeners.size) setTimeout(connect, 1000);
    };
  }

  function listen(event, cb) {
    const id = nextListener++;
    if (typeof cb === 'function') listeners.set(id, { event: String(event), cb });
    connect();
    const unlisten = () => { listeners.delete(id); };
    if (socketOpen) return Promise.resolve(unlisten);
    return new Promise((resolve) => { waiting.push(() => resolve(unlisten)); });
  }

  Object.defineProperty(window, '__VTX_BRIDGE__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
})();</script>)JS";

}  // namespace vtx::platform
