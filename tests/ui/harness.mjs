// Shared set-up for the page tests: builds the page with tools/build_ui.mjs,
// serves it on 127.0.0.1 under the installer's content security policy, and
// opens it in Debian's Chromium with a scripted fake native host.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const REPO = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const ARTIFACTS = join(REPO, "test-artifacts", "ui");
export const RELEASE_HOST = "releases.velmora.dev";

const BUILD_TOOL = join(REPO, "tools", "build_ui.mjs");
const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];
const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export function buildPage(outDir, ...extraArgs) {
  execFileSync(process.execPath, [BUILD_TOOL, "--src", join(REPO, "ui"), "--out", outDir, ...extraArgs], {
    stdio: "pipe",
  });
}

// The policy the native host serves the page with, including the page
// script's hash the way the host adds it.
function contentSecurityPolicy(scriptBytes) {
  const hash = createHash("sha256").update(scriptBytes).digest("base64");
  return `default-src 'self' 'sha256-${hash}'; style-src 'self' 'unsafe-inline'; img-src 'self' data:`;
}

function serve(dir) {
  const script = readdirSync(join(dir, "assets")).find((name) => name.endsWith(".js"));
  const policy = contentSecurityPolicy(readFileSync(join(dir, "assets", script)));
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    // Chromium asks for an icon on its own; the page itself references none.
    if (path === "/favicon.ico") {
      response.writeHead(204).end();
      return;
    }
    server.requested.push(path);
    const file = normalize(join(dir, path === "/" ? "index.html" : path));
    let body;
    try {
      if (!file.startsWith(dir)) throw new Error("outside the page");
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": CONTENT_TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": policy,
      "Cache-Control": "no-store",
    });
    response.end(body);
  });
  server.requested = [];
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// The fake native host, installed before the page script runs. `answers`
// maps a command name to a queue of scripted answers, each {value}, {error}
// or {pending: true}; a command without a queued answer stays pending until
// the test settles it. Window operations always succeed.
function installFakeTransport(answers) {
  const fake = {
    posted: [],
    answers,
    pending: [], // {cmd, resolve, reject}, oldest first
    settle(cmd, answer) {
      const index = fake.pending.findIndex((call) => call.cmd === cmd);
      if (index < 0) throw new Error(`no pending ${cmd} call`);
      const [call] = fake.pending.splice(index, 1);
      if ("error" in answer) call.reject(answer.error);
      else call.resolve(answer.value);
    },
  };
  window.__fake = fake;
  window.__TARN_TRANSPORT__ = {
    post(message) {
      fake.posted.push(JSON.parse(JSON.stringify(message)));
      if (message.kind === "window") return Promise.resolve(null);
      const answer = fake.answers[message.cmd]?.shift() ?? { pending: true };
      if ("value" in answer) return Promise.resolve(answer.value);
      if ("error" in answer) return Promise.reject(answer.error);
      return new Promise((resolve, reject) => {
        fake.pending.push({ cmd: message.cmd, resolve, reject });
      });
    },
  };
}

// One browser and one page server per test file.
export async function startSession() {
  const dir = mkdtempSync(join(tmpdir(), "tarn-ui-"));
  buildPage(dir, "--release-host", RELEASE_HOST);
  const server = await serve(dir);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  const url = `http://127.0.0.1:${server.address().port}/index.html`;

  return {
    // Paths the page has asked the server for, in order.
    requested: server.requested,
    // Opens the page; `init` runs in the page before the page script (by
    // default: the fake transport with `answers`).
    async open({ answers = {}, init = installFakeTransport, initArg = answers, reducedMotion = "no-preference" } = {}) {
      const context = await browser.newContext({ viewport: { width: 560, height: 400 }, reducedMotion });
      const page = await context.newPage();
      const problems = [];
      page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
      page.on("console", (message) => {
        if (message.type() === "error") problems.push(`console: ${message.text()}`);
      });
      await page.addInitScript(init, initArg);
      await page.goto(url);
      return new PageUnderTest(page, context, problems);
    },
    async stop() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export class PageUnderTest {
  constructor(page, context, problems) {
    this.page = page;
    this.context = context;
    this.problems = problems;
  }

  // Closes the page and fails the test if the page logged an error or broke
  // the security policy along the way.
  async close() {
    await this.context.close();
    assert.deepEqual(this.problems, []);
  }

  posted() {
    return this.page.evaluate(() => window.__fake.posted);
  }

  async invokes(cmd) {
    return (await this.posted()).filter((m) => m.kind === "invoke" && m.cmd === cmd);
  }

  async windowOps() {
    return (await this.posted()).filter((m) => m.kind === "window").map((m) => m.op);
  }

  // Answers the oldest pending call of `cmd` with {value} or {error}.
  settle(cmd, answer) {
    return this.page.evaluate(([c, a]) => window.__fake.settle(c, a), [cmd, answer]);
  }

  // Queues the answer for the next call of `cmd`.
  queue(cmd, answer) {
    return this.page.evaluate(([c, a]) => {
      (window.__fake.answers[c] ??= []).push(a);
    }, [cmd, answer]);
  }

  emit(batch) {
    return this.page.evaluate((b) => window.__TARN_BRIDGE__.emit(b), batch);
  }

  progress(stage, done, total) {
    return this.emit([["install://progress", { stage, done, total }]]);
  }

  waitFor(selector) {
    return this.page.waitForSelector(selector, { state: "attached" });
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  texts(selector) {
    return this.page.locator(selector).allTextContents();
  }

  count(selector) {
    return this.page.locator(selector).count();
  }
}

export const RELEASE = Object.freeze({
  version: "1.4.0",
  notes: "Faster indexing.\nNew Harbor bridge panel.",
  installed: null,
  install_dir: "C:\\Users\\ada\\AppData\\Local\\Tarn Studio",
  platform: "windows-x86_64",
});

// Opens the page with release_info answered by `release` and waits for the
// release screen.
export async function openOnRelease(session, release = RELEASE, answers = {}) {
  const ui = await session.open({ answers: { release_info: [{ value: release }], ...answers } });
  await ui.waitFor("#go");
  return ui;
}

// Release screen → action button → progress screen, with `install` pending.
export async function openOnProgress(session, release = RELEASE) {
  const ui = await openOnRelease(session, release);
  await ui.page.click("#go");
  await ui.waitFor("#bar");
  return ui;
}
