// The page-side bridge over the two native transports (WebKitGTK and
// WebView2), driven through the page as the hosts would drive it.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { RELEASE, startSession } from "./harness.mjs";

let session;
before(async () => {
  session = await startSession();
});
after(() => session.stop());

// WebKitGTK: postMessage(text) returns a promise of the answer's JSON text,
// or rejects with an Error carrying the error text. `answers` maps a command
// (or a window op) to {value} or {error}.
function installGtkHost(answers) {
  const sent = [];
  window.__sent = sent;
  window.webkit = {
    messageHandlers: {
      tarn: {
        postMessage(text) {
          sent.push(text);
          const message = JSON.parse(text);
          const answer = answers[message.cmd ?? message.op] ?? { value: null };
          if ("error" in answer) return Promise.reject(new Error(answer.error));
          return Promise.resolve(JSON.stringify(answer.value));
        },
      },
    },
  };
}

// WebView2: postMessage(text) only sends; the test answers later through
// window.__answer, which raises a "message" event as the host does.
function installWebView2Host() {
  const sent = [];
  const listeners = [];
  window.__sent = sent;
  window.__answer = (data) => {
    for (const listener of listeners) listener({ data });
  };
  window.chrome = {
    webview: {
      postMessage(text) {
        sent.push(text);
      },
      addEventListener(type, listener) {
        if (type === "message") listeners.push(listener);
      },
    },
  };
}

function sentMessages(ui) {
  return ui.page.evaluate(() => window.__sent.map((text) => JSON.parse(text)));
}

describe("WebKitGTK transport", () => {
  test("sends JSON text and shows the parsed answer", async () => {
    const ui = await session.open({ init: installGtkHost, initArg: { release_info: { value: RELEASE } } });
    await ui.waitFor("#go");
    assert.equal(await ui.text(".chip"), "v1.4.0");
    await ui.page.click("#min");
    const sent = await sentMessages(ui);
    assert.deepEqual(sent.map(({ id, ...rest }) => rest), [
      { kind: "invoke", cmd: "release_info", args: {} },
      { kind: "window", op: "minimize" },
    ]);
    assert.notEqual(sent[0].id, sent[1].id);
    await ui.close();
  });

  test("a rejected call shows the bare error text", async () => {
    const message = "cannot reach https://releases.velmora.dev/tarn-studio/latest.json";
    const ui = await session.open({ init: installGtkHost, initArg: { release_info: { error: message } } });
    await ui.waitFor("#retry");
    assert.equal(await ui.text(".error"), message);
    await ui.close();
  });
});

describe("WebView2 transport", () => {
  async function openPending() {
    const ui = await session.open({ init: installWebView2Host, initArg: null });
    await ui.waitFor("#app .spinner");
    const [call] = await sentMessages(ui);
    assert.deepEqual(call, { kind: "invoke", id: call.id, cmd: "release_info", args: {} });
    return { ui, id: call.id };
  }

  test("an answer as an object resolves its call", async () => {
    const { ui, id } = await openPending();
    await ui.page.evaluate((a) => window.__answer(a), { id, ok: true, value: RELEASE });
    await ui.waitFor("#go");
    assert.equal(await ui.text("#go"), "Install");
    await ui.close();
  });

  test("an answer as JSON text resolves its call, answers to other ids are ignored", async () => {
    const { ui, id } = await openPending();
    await ui.page.evaluate((a) => window.__answer(a), JSON.stringify({ id: id + 100, ok: false, error: "stray" }));
    await ui.page.evaluate((a) => window.__answer(a), "not json at all");
    assert.equal(await ui.count("#app .spinner"), 1);
    await ui.page.evaluate((a) => window.__answer(a), JSON.stringify({ id, ok: true, value: RELEASE }));
    await ui.waitFor("#go");
    await ui.close();
  });

  test("a failed answer shows its error text", async () => {
    const { ui, id } = await openPending();
    await ui.page.evaluate((a) => window.__answer(a), { id, ok: false, error: "No release has been published yet." });
    await ui.waitFor("#retry");
    assert.equal(await ui.text(".error"), "No release has been published yet.");
    await ui.close();
  });
});

describe("transport choice and error text", () => {
  test("a transport installed by the page's embedder wins over the native ones", async () => {
    function installBoth(release) {
      window.__sent = [];
      window.webkit = { messageHandlers: { tarn: { postMessage: (text) => window.__sent.push(text) } } };
      window.__TARN_TRANSPORT__ = { post: () => Promise.resolve(release) };
    }
    const ui = await session.open({ init: installBoth, initArg: RELEASE });
    await ui.waitFor("#go");
    assert.deepEqual(await ui.page.evaluate(() => window.__sent), []);
    await ui.close();
  });

  test("an Error thrown or rejected by a transport reaches the page as its message", async () => {
    for (const how of ["reject", "throw"]) {
      const ui = await session.open({
        init: (mode) => {
          window.__TARN_TRANSPORT__ = {
            post() {
              if (mode === "throw") throw new Error("transport closed");
              return Promise.reject(new Error("transport closed"));
            },
          };
        },
        initArg: how,
      });
      await ui.waitFor("#retry");
      assert.equal(await ui.text(".error"), "transport closed", how);
      await ui.close();
    }
  });

  test("without any host the page says so instead of hanging", async () => {
    const ui = await session.open({ init: () => {}, initArg: null });
    await ui.waitFor("#retry");
    assert.equal(await ui.text(".error"), "no native host is connected to this page");
    await ui.close();
  });
});
