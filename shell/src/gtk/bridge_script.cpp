/*
 * Supplies the JavaScript of the bridge's two script worlds and builds the JSON texts that cross
 * it. A call from the page gets a number and travels as a string event on the document to the
 * relay, which posts it to the native handler and sends the answer back under the same number, so
 * answers may arrive in any order. Shell events take the other way, through the relay's delivery
 * function to the handlers the page script holds. The event names are written out in both scripts
 * and must stay equal, or calls would wait forever.
 */
#include "gtk/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace vestrilo::shell::gtk::bridge {

namespace {

// The page's world. Everything it relies on is taken at document start, before any page script
// runs, so a page that later replaces JSON or CustomEvent cannot bend the bridge. Handlers of a
// listener are stored before the shell is told, so an event the shell releases on `listen`
// always finds its handler.
constexpr std::string_view kPageScript = R"js((() => {
  'use strict';
  const CALL = 'vestrilo:call', ANSWER = 'vestrilo:answer', EVENT = 'vestrilo:event';
  const doc = document;
  const addListener = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const parse = JSON.parse, stringify = JSON.stringify;
  const isView = ArrayBuffer.isView, toBase64 = btoa, fromCodes = String.fromCharCode;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const encode = (args) => {
    if (args instanceof ArrayBuffer || isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        binary += fromCodes.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return ['bytes', toBase64(binary)];
    }
    const text = stringify(args === undefined ? {} : args);
    if (typeof text !== 'string') throw new TypeError('the arguments are not JSON');
    return ['json', text];
  };

  const send = (cmd, args) => new Promise((resolve, reject) => {
    let payload;
    try { payload = encode(args); } catch (err) { reject(String((err && err.message) || err)); return; }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    dispatch.call(doc, new Custom(CALL, { detail: stringify([id, String(cmd), payload[0], payload[1]]) }));
  });

  addListener.call(doc, ANSWER, (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = Number(detail.slice(0, space));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let answer;
    try { answer = parse(detail.slice(space + 1)); } catch (err) { call.reject('call failed: malformed answer'); return; }
    if (answer !== null && typeof answer === 'object' && answer.ok === true) call.resolve(answer.result);
    else call.reject(answer !== null && typeof answer === 'object' ? answer.error : 'call failed: malformed answer');
  });

  addListener.call(doc, EVENT, (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = parse(event.detail); } catch (err) { return; }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try { handler(message.payload); } catch (err) { console.error(err); }
    }
  });

  const forget = (event, id) => {
    const handlers = listeners.get(event);
    if (!handlers || !handlers.delete(id)) return false;
    if (handlers.size === 0) listeners.delete(event);
    return true;
  };
  const unlisten = (event, id) => {
    if (forget(event, id)) send('plugin:event|unlisten', { event, handler: id }).catch(() => undefined);
  };

  const bridge = Object.freeze({
/*addresses*/
    invoke: (cmd, args) => send(cmd, args),
    listen: (event, handler) => {
      if (typeof handler !== 'function') return Promise.reject('listen: the handler is not a function');
      const name = String(event);
      const id = nextId++;
      let handlers = listeners.get(name);
      if (!handlers) { handlers = new Map(); listeners.set(name, handlers); }
      handlers.set(id, handler);
      return send('plugin:event|listen', { event: name, handler: id }).then(
        () => () => unlisten(name, id),
        (err) => { forget(name, id); throw err; });
    },
  });
  Object.defineProperty(window, '__VESTRILO__', { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)js";

// The isolated world. It forwards calls to the native handler, answers with the id it kept, and
// offers the shell a delivery function for events.
constexpr std::string_view kRelayScript = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.vestrilo_ipc;
  const doc = document;
  const answerWith = (id, text) =>
    doc.dispatchEvent(new CustomEvent('vestrilo:answer', { detail: id + ' ' + text }));
  doc.addEventListener('vestrilo:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (err) { return; }
    if (!Array.isArray(call) || call.length !== 4 || typeof call[0] !== 'number') return;
    const [id, cmd, kind, data] = call;
    handler.postMessage([String(cmd), String(kind), String(data)]).then(
      (text) => answerWith(id, typeof text === 'string' ? text
        : JSON.stringify({ ok: false, error: 'call failed: no answer' })),
      (err) => answerWith(id, JSON.stringify({ ok: false, error: String((err && err.message) || err) })));
  });
  globalThis.__vestrilo_deliver = (detail) =>
    doc.dispatchEvent(new CustomEvent('vestrilo:event', { detail }));
})();
)js";

}  // namespace

// Fills the mark inside the frozen bridge object with the addresses that are set. With "v" as
// video base and no CDN base, the mark's line becomes `videoBase: "v",`, and cdnBase is absent, so
// the page reads undefined rather than an empty string.
std::string page_script(std::string_view video_base, std::string_view cdn_base) {
    constexpr std::string_view kMark = "/*addresses*/\n";
    // String literals made by the JSON writer, so no text of an address is ever run as code.
    std::string fields;
    // The trailing comma is needed because `invoke` follows in the same object literal.
    if (!video_base.empty()) fields += "    videoBase: " + json_string(video_base) + ",\n";
    if (!cdn_base.empty()) fields += "    cdnBase: " + json_string(cdn_base) + ",\n";
    std::string script(kPageScript);
    // The mark must stay in the script exactly as spelled here, newline included: if find() misses
    // it, replace() throws std::out_of_range. With both addresses empty the whole line goes.
    script.replace(script.find(kMark), kMark.size(), fields);
    return script;
}
// The view points at a literal and stays valid for the whole run. The script looks up
// `vestrilo_ipc` as soon as it runs, so it belongs in the world where the handler is registered,
// under that same name.
std::string_view relay_script() {
    return kRelayScript;
}

// Returns the text quoted and escaped: a"b becomes "a\"b". UTF-8 stays unescaped, and invalid
// bytes turn into U+FFFD, where the library's default would throw.
std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Makes one text per event, in the order given. Name "tick" with payload 3 gives
// {"event":"tick","payload":3}. The page script skips a detail that is not a string, so these must
// reach the delivery function as strings, not as object literals.
std::vector<std::string> delivery_details(std::span<const Event> events) {
    std::vector<std::string> details;
    details.reserve(events.size());
    for (const Event& event : events) {
        std::string detail = "{\"event\":" + json_string(event.name) + ",\"payload\":";
        // The payload goes in as it is, so it must already be JSON; the page script silently drops
        // an event it cannot parse. An empty one becomes null, since nothing after the colon would
        // not parse.
        detail += event.payload.empty() ? std::string_view("null") : event.payload;
        detail += '}';
        details.push_back(std::move(detail));
    }
    return details;
}

// `json` must be finished JSON, as it is not checked here: a bare word such as done would make the
// page's parse fail and turn the success into a rejection. Empty input resolves the call with
// null.
std::string resolved(std::string_view json) {
    return R"({"ok":true,"result":)" + std::string(json.empty() ? "null" : json) + "}";
}

// The page rejects with the error value itself, not wrapped in an Error. Plain text has to pass
// through json_string first, as refuse() does: "no" then gives {"ok":false,"error":"no"}.
std::string rejected(std::string_view json) {
    return R"({"ok":false,"error":)" + std::string(json.empty() ? "null" : json) + "}";
}

}  // namespace vestrilo::shell::gtk::bridge
