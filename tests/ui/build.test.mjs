// tools/build_ui.mjs: file names, content, host substitution, determinism.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";
import { REPO, buildPage } from "./harness.mjs";

const scratch = mkdtempSync(join(tmpdir(), "tarn-ui-build-"));
after(() => rmSync(scratch, { recursive: true, force: true }));
let builds = 0;

function freshDir() {
  return join(scratch, `out-${++builds}`);
}

function readBuild(dir) {
  const assets = readdirSync(join(dir, "assets")).sort();
  const files = { "index.html": readFileSync(join(dir, "index.html"), "utf8") };
  for (const name of assets) files[`assets/${name}`] = readFileSync(join(dir, "assets", name), "utf8");
  return { assets, files };
}

function shortHash(text) {
  return createHash("sha256").update(text).digest("base64url").slice(0, 8);
}

function source(name) {
  return readFileSync(join(REPO, "ui", name), "utf8");
}

describe("page build", () => {
  test("writes the page, the script and the style sheet under content-hashed names", () => {
    const dir = freshDir();
    buildPage(dir, "--release-host", "releases.velmora.dev");
    const { assets, files } = readBuild(dir);
    const script = assets.find((name) => name.endsWith(".js"));
    const sheet = assets.find((name) => name.endsWith(".css"));
    assert.equal(assets.length, 2);
    assert.match(script, /^index-[A-Za-z0-9_-]{8}\.js$/);
    assert.match(sheet, /^index-[A-Za-z0-9_-]{8}\.css$/);

    const scriptText = files[`assets/${script}`];
    assert.equal(script, `index-${shortHash(scriptText)}.js`);
    assert.equal(sheet, `index-${shortHash(files[`assets/${sheet}`])}.css`);
    assert.equal(files[`assets/${sheet}`], source("src/style.css"));

    // One module: the bridge first, then the page logic with the host written in.
    const app = source("src/app.js").replace("__TARN_RELEASE_HOST__", "releases.velmora.dev");
    assert.ok(scriptText.startsWith(source("src/bridge.js")));
    assert.ok(scriptText.endsWith(app));
    assert.doesNotMatch(scriptText, /__TARN_RELEASE_HOST__/);

    const page = files["index.html"];
    assert.equal(page, source("index.html").replace("index-__JS__.js", script).replace("index-__CSS__.css", sheet));
    assert.ok(page.includes(`<script type="module" src="./assets/${script}"></script>`));
  });

  test("is deterministic and leaves no assets of an earlier build behind", () => {
    const first = freshDir();
    const second = freshDir();
    buildPage(first, "--release-host", "releases.velmora.dev");
    buildPage(second, "--release-host", "releases.velmora.dev");
    assert.deepEqual(readBuild(second), readBuild(first));

    buildPage(second, "--release-host", "127.0.0.1:8443");
    const rebuilt = readBuild(second);
    assert.equal(rebuilt.assets.length, 2);
    assert.notDeepEqual(rebuilt.assets, readBuild(first).assets);
    const script = rebuilt.files[`assets/${rebuilt.assets.find((name) => name.endsWith(".js"))}`];
    assert.ok(script.includes("const RELEASE_HOST = \"127.0.0.1:8443\";"));
  });

  for (const host of ["", "a<b", "releases velmora", "releases.velmora.dev-", "x\"onload=\"y"]) {
    test(`refuses the release host ${JSON.stringify(host)}`, () => {
      const dir = freshDir();
      assert.throws(() => buildPage(dir, "--release-host", host), /not a host name/);
      assert.throws(() => readdirSync(dir), { code: "ENOENT" });
    });
  }

  test("fails when a source lost its placeholder", () => {
    const src = join(scratch, "src-without-host");
    cpSync(join(REPO, "ui"), src, { recursive: true });
    writeFileSync(join(src, "src/app.js"), source("src/app.js").replace("__TARN_RELEASE_HOST__", "example.test"));
    assert.throws(
      () => execFileSync(process.execPath, [join(REPO, "tools/build_ui.mjs"), "--src", src, "--out", freshDir()], { stdio: "pipe" }),
      /src\/app\.js must contain __TARN_RELEASE_HOST__ exactly once/,
    );
  });
});
