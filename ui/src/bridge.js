/*
 * Page-side bridge between the installer page and its native host.
 *
 * The page script is this file followed by app.js, concatenated into one
 * module, so neither file uses import/export: the functions below are plain
 * top-level names that app.js calls.
 *
 *   invoke(command, args)  -> Promise: resolves with the command's JSON result;
 *                             rejects with the error text itself (a string,
 *                             never an Error object).
 *   listen(name, handler)  -> Promise<unlisten()>; handler gets {event, payload}.
 *   closeWindow(), minimizeWindow(), startDragging() -> Promise.
 *
 * Messages to the host:
 *   {kind: "invoke", id, cmd, args}
 *   {kind: "window", id, op: "close" | "minimize" | "start_dragging"}
 *
 * Transport, chosen on first use, first match wins:
 *   1. window.__TARN_TRANSPORT__: an object with post(message) -> Promise of
 *      the result (tests install one before the page script runs).
 *   2. WebKitGTK: window.webkit.messageHandlers.tarn.postMessage(JSON text)
 *      returns a promise of the result as JSON text; it rejects with an Error
 *      whose message is the error text.
 *   3. WebView2: window.chrome.webview.postMessage(JSON text); the answer
 *      comes back as a "message" event carrying {id, ok, value | error}.
 *
 * Events from the host: it calls window.__TARN_BRIDGE__.emit(batch), where
 * batch is an array of [eventName, payload] pairs; they are delivered in order
 * to the handlers listening for that name as {event: eventName, payload}.
 */

let bridgeTransport = null;
let bridgeNextId = 1;
const bridgeListeners = new Map(); // event name -> array of handlers

function invoke(command, args = {}) {
  return bridgePost({ kind: "invoke", id: bridgeNextId++, cmd: command, args });
}

function closeWindow() {
  return bridgeWindowOp("close");
}

function minimizeWindow() {
  return bridgeWindowOp("minimize");
}

function startDragging() {
  return bridgeWindowOp("start_dragging");
}

function listen(eventName, handler) {
  // Lists are replaced, never changed in place, so a delivery in progress
  // keeps walking the list it started with.
  bridgeListeners.set(eventName, [...(bridgeListeners.get(eventName) ?? []), handler]);
  const unlisten = () => {
    const current = bridgeListeners.get(eventName) ?? [];
    bridgeListeners.set(eventName, current.filter((h) => h !== handler));
  };
  return Promise.resolve(unlisten);
}

function bridgeEmit(batch) {
  if (!Array.isArray(batch)) return;
  for (const [eventName, payload] of batch) {
    // The list is looked up per event, so a subscription ended by an earlier
    // event of the batch gets none of the later ones.
    for (const handler of bridgeListeners.get(eventName) ?? []) {
      try {
        handler({ event: eventName, payload });
      } catch (error) {
        // One faulty handler must not keep the others from their events.
        console.error(error);
      }
    }
  }
}

window.__TARN_BRIDGE__ = Object.freeze({ emit: bridgeEmit });

function bridgeWindowOp(op) {
  return bridgePost({ kind: "window", id: bridgeNextId++, op });
}

// Every failure reaches the page as bare text, whatever the transport threw.
function bridgeErrorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function bridgePost(message) {
  let sent;
  try {
    bridgeTransport ??= bridgeSelectTransport();
    sent = bridgeTransport.post(message);
  } catch (error) {
    sent = Promise.reject(error);
  }
  return Promise.resolve(sent).catch((error) => {
    throw bridgeErrorText(error);
  });
}

function bridgeSelectTransport() {
  if (window.__TARN_TRANSPORT__) return window.__TARN_TRANSPORT__;
  const gtk = window.webkit?.messageHandlers?.tarn;
  if (gtk) return bridgeGtkTransport(gtk);
  const webview = window.chrome?.webview;
  if (webview) return bridgeWebView2Transport(webview);
  throw "no native host is connected to this page";
}

function bridgeGtkTransport(handler) {
  return {
    async post(message) {
      const answer = await handler.postMessage(JSON.stringify(message));
      return typeof answer === "string" ? JSON.parse(answer) : answer ?? null;
    },
  };
}

function bridgeWebView2Transport(webview) {
  const pending = new Map(); // message id -> {resolve, reject}
  webview.addEventListener("message", (event) => {
    let answer = event.data;
    try {
      if (typeof answer === "string") answer = JSON.parse(answer);
    } catch {
      return; // not an answer of ours
    }
    const call = pending.get(answer?.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value ?? null);
    else call.reject(answer.error);
  });
  return {
    post(message) {
      return new Promise((resolve, reject) => {
        pending.set(message.id, { resolve, reject });
        webview.postMessage(JSON.stringify(message));
      });
    },
  };
}
