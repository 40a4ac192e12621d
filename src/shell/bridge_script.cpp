/*
 * Builds the script injected into the page and the expression that runs one of its callbacks.
 * bridge_script copies a fixed template and puts this run's key and the message handler's name in
 * place of its placeholders. The script posts each call as JSON text that carries the key, and
 * reads every answer from the rejection of that post as an object with "err", "bytes" or "ok".
 * callback_script writes a call of the script's __run, which finds the function that
 * transformCallback registered under that id and, when it was registered once, removes it before
 * running it.
 */
#include "shell/bridge_script.h"

#include <fmt/format.h>

namespace tessaly::shell {

namespace {
// In the template, invoke sends a string, ArrayBuffer or typed array as base64 in "raw" and any
// other value as "args", where undefined becomes an empty object; toBase64 converts 0x8000 bytes
// at a time so that String.fromCharCode.apply never receives too many arguments. The key and the
// handler name are pasted inside double-quoted literals as they are, so neither may hold a double
// quote, a backslash or a line break.
constexpr const char* kScript = R"JS((function () {
  "use strict";
  const key = "@KEY@";
  const channel = window.webkit.messageHandlers["@HANDLER@"];
  const callbacks = new Map();
  let nextCallback = 1;

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  function rawBody(args) {
    if (typeof args === "string") return new TextEncoder().encode(args);
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  // JSON.stringify writes a lone surrogate as an escape that no strict JSON reader takes: it
  // becomes U+FFFD, as it does in text the page encodes to bytes. Escapes are read whole, so an
  // escaped backslash before "ud800" stays text.
  function wellFormed(json) {
    if (!/\\ud[89a-f]/i.test(json)) return json;
    return json.replace(/\\(u[0-9a-fA-F]{4}|.)/g, function (escape, body) {
      return /^ud[89a-f]/i.test(body) ? "\\ufffd" : escape;
    });
  }

  function invoke(cmd, args, options) {
    const message = { key: key, cmd: String(cmd), headers: (options && options.headers) || {} };
    const raw = rawBody(args);
    if (raw !== null) message.raw = toBase64(raw);
    else message.args = args === undefined ? {} : args;
    let text;
    try {
      text = wellFormed(JSON.stringify(message));
    } catch (e) {
      return Promise.reject(String(e));
    }
    // The host hands every answer back as the reply's error text; anything else is WebKit's own.
    return channel.postMessage(text).then(function () {
      throw "the host gave no answer";
    }, function (e) {
      let answer = null;
      try {
        answer = JSON.parse(e && e.message);
      } catch (_) {}
      if (answer === null || typeof answer !== "object") throw String(e);
      if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
      if (Object.prototype.hasOwnProperty.call(answer, "bytes")) return fromBase64(answer.bytes);
      return answer.ok;
    });
  }

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function run(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }

  Object.defineProperty(window, "__TESSALY__", {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback,
                           unregisterCallback: unregisterCallback, __run: run }),
    writable: false,
    configurable: false,
  });
})();
)JS";

// The search resumes after the inserted text, so placeholder text inside a replacement is not
// replaced again and the loop always ends.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
}  // namespace

// The key placed here is the one that parse_bridge_message compares with the "key" member of every
// message.
std::string bridge_script(const std::string& key, const std::string& message_handler) {
    std::string script = kScript;
    replace_all(script, "@KEY@", key);
    replace_all(script, "@HANDLER@", message_handler);
    return script;
}

// value_json is pasted in as script source and must be valid JSON text. The guard makes the
// expression do nothing in a document where the bridge script did not run, and __run ignores an id
// that is unknown or already removed.
std::string callback_script(unsigned callback_id, const std::string& value_json) {
    return fmt::format("window.__TESSALY__ && window.__TESSALY__.__run({}, {});", callback_id, value_json);
}

}  // namespace tessaly::shell
