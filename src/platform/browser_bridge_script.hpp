// The page side of the browser host's bridge: the same window.__VTX_BRIDGE__ object the desktop
// window injects, speaking HTTP (commands) and a WebSocket (events) to the host that served the
// page. "@TOKEN@" is replaced by the host's token, kept in the closure.
#pragma once

#include <string_view>

namespace vtx::platform {

inline constexpr std::string_view kBrowserBridgeTokenPlaceholder = "@TOKEN@";

inline constexpr std::string_view kBrowserBridgeScript = R"JS(<script>(function () {
  'use strict';
  if (window.__VTX_BRIDGE__) return;
  const token = '@TOKEN@';
  const listeners = new Map();
  let nextListener = 1;
  let socket = null;

  function toBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  async function invoke(cmd, args) {
    const bytes = toBytes(args);
    const headers = { Authorization: 'Bearer ' + token };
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

  function connect() {
    if (socket) return;
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    socket = new WebSocket(scheme + location.host + '/__vtx/events?token=' + encodeURIComponent(token));
    socket.onmessage = (message) => {
      let frame;
      try { frame = JSON.parse(message.data); } catch (_) { return; }
      for (const [id, entry] of listeners) {
        if (entry.event === frame.event) {
          try { entry.cb({ event: frame.event, id, payload: frame.payload }); } catch (e) { console.error(e); }
        }
      }
    };
    socket.onclose = () => { socket = null; if (listeners.size) setTimeout(connect, 1000); };
  }

  function listen(event, cb) {
    const id = nextListener++;
    listeners.set(id, { event: String(event), cb });
    connect();
    return Promise.resolve(() => { listeners.delete(id); });
  }

  Object.defineProperty(window, '__VTX_BRIDGE__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
})();</script>)JS";

}  // namespace vtx::platform
