// Evaluates one expression in the program's page over WebKit's remote inspector and prints the
// value as JSON. Usage: node inspector.mjs PORT EXPRESSION
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../ui/package.json"));
const WebSocket = require("ws");

const [port, expression] = process.argv.slice(2);
const socket = new WebSocket(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
const timer = setTimeout(() => {
  console.error("inspector: no answer in time");
  process.exit(2);
}, 15000);

let targetId = null;
function send(inner) {
  socket.send(JSON.stringify({
    id: inner.id,
    method: "Target.sendMessageToTarget",
    params: { targetId, message: JSON.stringify(inner) },
  }));
}

socket.on("message", (data) => {
  const message = JSON.parse(data.toString());
  if (message.method === "Target.targetCreated" && message.params.targetInfo.type === "page") {
    targetId = message.params.targetInfo.targetId;
    // Always a promise, so that values and promises take the same road.
    send({ id: 1, method: "Runtime.evaluate", params: { expression: `Promise.resolve((${expression}))` } });
  } else if (message.method === "Target.dispatchMessageFromTarget") {
    const inner = JSON.parse(message.params.message);
    if (inner.id !== 1 && inner.id !== 2) return;
    const result = inner.result || {};
    // A promise comes back as an object reference: wait for it to settle.
    if (inner.id === 1 && !result.wasThrown && result.result && result.result.objectId) {
      send({ id: 2, method: "Runtime.awaitPromise",
             params: { promiseObjectId: result.result.objectId, returnByValue: true } });
      return;
    }
    clearTimeout(timer);
    if (inner.error || result.wasThrown) {
      console.log(JSON.stringify({ error: inner.error || result.result }));
    } else {
      console.log(JSON.stringify({ value: result.result ? result.result.value : null }));
    }
    socket.close();
    process.exit(0);
  }
});
socket.on("error", (e) => {
  console.error("inspector: " + e.message);
  process.exit(2);
});
