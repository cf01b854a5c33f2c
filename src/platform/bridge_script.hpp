// The page side of the GTK host's bridge, injected at document start into the top frame of every
// page before the page's own scripts. "@KEY@" is replaced by the page's key, which the script keeps
// in a closure: the page's own scripts never see it, and a message without it is dropped.
//
// window.__VTX_BRIDGE__:
//   invoke(cmd, args)    -> Promise of the command's answer; args an object (default {}) or bytes
//                           (ArrayBuffer / typed array), which travel as a raw byte body
//   listen(event, cb)    -> Promise of an unlisten function; cb gets {event, id, payload}
//   __resolve(id, ok, v) and __emit(event, payload) are called by the host.
//
// It also starts window moves from drag regions (an element or ancestor with the attribute
// data-vtx-drag-region, or a computed -webkit-app-region of "drag"; a double press toggles
// maximise) and hands clicks on "_blank" links to the host, which opens the allowed ones with the
// desktop's default handler.
#pragma once

#include <string_view>

namespace vtx::platform {

inline constexpr std::string_view kBridgeKeyPlaceholder = "@KEY@";

inline constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__VTX_BRIDGE__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.vtx) {
    return;
  }
  // Taken before any page script runs, so a page cannot swap the channel.
  const channel = window.webkit.messageHandlers.vtx;
  const postMessage = channel.postMessage.bind(channel);
  const key = '@KEY@';
  const post = (message) => {
    message.key = key;
    postMessage(message);
  };

  const pending = new Map();
  let nextCall = 1;

  function toBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    return null;
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      const message = { kind: 'invoke', id, cmd: String(cmd) };
      const bytes = toBytes(args);
      if (bytes) {
        message.bytes = Array.from(bytes);
      } else {
        message.args = args === undefined ? {} : args;
      }
      pending.set(id, { resolve, reject });
      try {
        post(message);
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  }

  function resolveCall(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  const listeners = new Map();
  let nextListener = 1;

  function listen(event, handler) {
    const name = String(event);
    const id = nextListener++;
    if (typeof handler === 'function') {
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
    }
    return Promise.resolve(() => {
      const handlers = listeners.get(name);
      if (handlers) handlers.delete(id);
    });
  }

  function emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__VTX_BRIDGE__', {
    value: Object.freeze({ invoke, listen, __resolve: resolveCall, __emit: emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Drag regions. Controls inside a region keep their clicks.
  const controls = 'button, a[href], input, select, textarea, label, summary, [contenteditable=""], ' +
    '[contenteditable="true"], [data-vtx-no-drag]';
  function inDragRegion(target) {
    for (let node = target; node && node.nodeType === 1; node = node.parentElement) {
      const marked = node.hasAttribute('data-vtx-drag-region');
      if (!marked && node.matches(controls)) return false;
      if (marked) return true;
      const style = getComputedStyle(node);
      const region = style.getPropertyValue('-webkit-app-region') || style.webkitAppRegion || '';
      if (region === 'drag') return true;
      if (region === 'no-drag') return false;
    }
    return false;
  }
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !inDragRegion(event.target)) return;
    // No text selection starts in a title bar.
    event.preventDefault();
    post({ kind: event.detail === 2 ? 'toggle-maximize' : 'drag' });
  }, true);

  // Links: "_blank" ones go to the host, which opens the allowed ones outside; Ctrl- and
  // Shift-clicks on other links are cancelled and open nothing.
  const outside = /^(https?:|mailto:|tel:)/i;
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    const blank = anchor.target === '_blank';
    if (!blank && !event.ctrlKey && !event.shiftKey) return;
    if (!outside.test(anchor.href)) return;
    event.preventDefault();
    if (blank) post({ kind: 'link', url: anchor.href });
  });
})();
)JS";

}  // namespace vtx::platform
