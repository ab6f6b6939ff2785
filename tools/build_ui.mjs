#!/usr/bin/env node
// Builds the installer page for embedding:
//
//   node tools/build_ui.mjs --out DIR [--src ui] [--release-host releases.velmora.dev]
//
// writes DIR/index.html, DIR/assets/index-<h>.js (bridge.js then app.js, one
// module) and DIR/assets/index-<h>.css, where <h> is the first 8 characters of
// the base64url SHA-256 of the file's content. The release server's host name
// is written into the page's step list. Same input, same bytes out.

import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const HOST_TOKEN = "__TARN_RELEASE_HOST__";
const SCRIPT_TOKEN = "index-__JS__.js";
const STYLE_TOKEN = "index-__CSS__.css";
// A DNS name or IPv4 address, optionally with a port: it lands in markup unescaped.
const HOST_PATTERN = /^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]{1,5})?$/;

function fail(message) {
  console.error(`build_ui: ${message}`);
  process.exit(1);
}

function contentHash(text) {
  return createHash("sha256").update(text, "utf8").digest("base64url").slice(0, 8);
}

// Replaces a token that must occur exactly once, so a typo in a source file
// fails the build instead of shipping a page with a placeholder in it.
function replaceOnce(text, token, value, file) {
  const parts = text.split(token);
  if (parts.length !== 2) fail(`${file} must contain ${token} exactly once`);
  return parts.join(value);
}

function readSource(srcDir, name) {
  try {
    return readFileSync(join(srcDir, name), "utf8");
  } catch (error) {
    fail(`cannot read ${join(srcDir, name)}: ${error.message}`);
  }
}

function readOptions() {
  try {
    return parseArgs({
      options: {
        src: { type: "string", default: join(dirname(fileURLToPath(import.meta.url)), "..", "ui") },
        out: { type: "string" },
        "release-host": { type: "string", default: "releases.velmora.dev" },
      },
    }).values;
  } catch (error) {
    fail(error.message);
  }
}

const options = readOptions();
if (!options.out) fail("usage: build_ui.mjs --out DIR [--src DIR] [--release-host HOST]");
const host = options["release-host"];
if (!HOST_PATTERN.test(host)) fail(`not a host name: ${JSON.stringify(host)}`);

const srcDir = resolve(options.src);
const outDir = resolve(options.out);

const bridge = readSource(srcDir, "src/bridge.js");
const app = replaceOnce(readSource(srcDir, "src/app.js"), HOST_TOKEN, host, "src/app.js");
const script = `${bridge.replace(/\n*$/, "\n")}\n${app}`;
const style = readSource(srcDir, "src/style.css");

const scriptName = `index-${contentHash(script)}.js`;
const styleName = `index-${contentHash(style)}.css`;
let page = readSource(srcDir, "index.html");
page = replaceOnce(page, SCRIPT_TOKEN, scriptName, "index.html");
page = replaceOnce(page, STYLE_TOKEN, styleName, "index.html");

// Drop the assets of earlier builds so that DIR holds exactly one page.
const assetsDir = join(outDir, "assets");
mkdirSync(assetsDir, { recursive: true });
for (const name of readdirSync(assetsDir)) {
  if (/^index-.*\.(js|css)$/.test(name)) rmSync(join(assetsDir, name));
}
writeFileSync(join(assetsDir, scriptName), script);
writeFileSync(join(assetsDir, styleName), style);
writeFileSync(join(outDir, "index.html"), page);
