/*
 * The installer page: five screens rendered into #app, driven by the native
 * commands release_info, install and open_app and the install://progress
 * event. Runs after bridge.js in the same module (see the note there).
 */

// Host name of the release server, written in by tools/build_ui.mjs.
const RELEASE_HOST = "__TARN_RELEASE_HOST__";

const STAGE_LABELS = Object.freeze({
  manifest: "Checking release",
  download: "Downloading",
  verify: "Verifying signature",
  install: "Installing",
});

const app = document.getElementById("app");

// The last ReleaseInfo received; the progress and done screens show its version.
let lastRelease = null;

// Elements of the progress screen while it is shown, so that progress events
// update it in place instead of rebuilding it many times per second.
let progressView = null;

// ---- Helpers ------------------------------------------------------------------

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function toMegabytes(bytes) {
  return (bytes / 1048576).toFixed(1);
}

function stageLabel(stage) {
  return Object.hasOwn(STAGE_LABELS, stage) ? STAGE_LABELS[stage] : "";
}

function versionOfLastRelease() {
  return lastRelease?.version ?? "";
}

// Every screen replaces the whole main area.
function render(html) {
  progressView = null;
  app.innerHTML = html;
}

function onClick(id, action) {
  document.getElementById(id).addEventListener("click", action);
}

function logoTile() {
  return `<div class="logo" aria-hidden="true">T</div>`;
}

// ---- Release check and error ----------------------------------------------------

async function checkRelease() {
  showChecking();
  try {
    const info = await invoke("release_info", {});
    lastRelease = info;
    showRelease(info);
  } catch (error) {
    showError(error, checkRelease);
  }
}

function showChecking() {
  render(`<section class="center">
  <div class="spinner"></div>
  <p class="muted">Checking the latest release…</p>
</section>`);
}

function installedStatus(installed) {
  if (!installed) return "Not installed";
  if (installed === "installed") return "Installed";
  return `Installed ${escapeHtml(installed)}`;
}

function actionLabel(info) {
  if (!info.installed) return "Install";
  if (info.installed === info.version) return "Reinstall";
  return `Update to ${escapeHtml(info.version)}`;
}

function showRelease(info) {
  const notes = info.notes
    ? `\n  <pre class="notes">${escapeHtml(info.notes)}</pre>`
    : "";
  const location = escapeHtml(info.install_dir);
  render(`<section class="stack">
  <div class="hero">
    ${logoTile()}
    <div>
      <h1>Tarn Studio<span class="chip">v${escapeHtml(info.version)}</span></h1>
      <p class="muted">Tarn IDE · tarn-lsp · Harbor bridge · auto-updates</p>
    </div>
  </div>${notes}
  <dl class="meta">
    <dt>Location</dt><dd class="mono" title="${location}">${location}</dd>
    <dt>Status</dt><dd>${installedStatus(info.installed)}</dd>
  </dl>
  <div class="actions">
    <label class="check"><input type="checkbox" id="launch" checked>Launch when done</label>
    <button type="button" class="primary" id="go">${actionLabel(info)}</button>
  </div>
</section>`);
  // The option is read at click time: the user may change it up to the last moment.
  onClick("go", () => runInstall(document.getElementById("launch").checked));
}

function showError(message, retry) {
  render(`<section class="stack">
  <h1>Something went wrong</h1>
  <p class="error">${escapeHtml(String(message))}</p>
  <div class="actions">
    <button type="button" class="primary" id="retry">Try again</button>
  </div>
</section>`);
  onClick("retry", retry);
}

// ---- Installation ---------------------------------------------------------------

async function runInstall(launch) {
  // Synchronous, still inside the click: the action button is gone at once,
  // so a second install can never be started.
  showProgress({ stage: "manifest", done: 0, total: 0 });
  let unlisten = () => {};
  try {
    unlisten = await listen("install://progress", (event) => {
      if (event.payload && event.payload.stage !== "done") showProgress(event.payload);
    });
    await invoke("install", { launch });
    showDone(launch);
  } catch (error) {
    // A failed install is never retried directly: back to a fresh release check.
    showError(error, checkRelease);
  } finally {
    // Right after the new screen, before any later event can redraw progress over it.
    unlisten();
  }
}

function showProgress({ stage, done, total }) {
  const percent = stage === "download" && total > 0 ? Math.round((done * 100) / total) : null;
  const detail = percent === null ? "" : `${toMegabytes(done)} / ${toMegabytes(total)} MB`;
  const label = stageLabel(stage);

  if (!progressView) {
    renderProgress(label, detail, percent);
    return;
  }
  progressView.stage.textContent = label;
  progressView.detail.textContent = detail;
  progressView.bar.classList.toggle("indeterminate", percent === null);
  progressView.fill.style.width = percent === null ? "" : `${percent}%`;
}

// Label, detail and percentage are our own texts and numbers: no escaping needed.
function renderProgress(label, detail, percent) {
  const mode = percent === null ? "bar indeterminate" : "bar";
  render(`<section class="stack">
  <div class="hero">
    ${logoTile()}
    <div>
      <h1>Installing Tarn Studio<span class="chip">v${escapeHtml(versionOfLastRelease())}</span></h1>
      <p class="muted">Don't close this window.</p>
    </div>
  </div>
  <div class="progress">
    <div class="row"><span id="stage">${label}</span><span id="detail" class="mono muted">${detail}</span></div>
    <div id="bar" class="${mode}" role="progressbar" aria-labelledby="stage"><div style="width: ${percent ?? 0}%"></div></div>
  </div>
  <ol class="steps">
    <li>Download from ${RELEASE_HOST}</li>
    <li>Verify the official signature</li>
    <li>Install and create shortcuts</li>
  </ol>
</section>`);
  const bar = document.getElementById("bar");
  progressView = {
    stage: document.getElementById("stage"),
    detail: document.getElementById("detail"),
    bar,
    fill: bar.firstElementChild,
  };
}

function showDone(launch) {
  const message = launch
    ? "It is starting now. Future updates install from inside the app."
    : "Future updates install from inside the app.";
  const open = launch ? "" : `<button type="button" class="ghost" id="open">Open Tarn Studio</button>\n    `;
  render(`<section class="center">
  <div class="ok" aria-hidden="true">✓</div>
  <h1>Tarn Studio ${escapeHtml(versionOfLastRelease())} is installed</h1>
  <p class="muted">${message}</p>
  <div class="actions">
    ${open}<button type="button" class="primary" id="finish">Close</button>
  </div>
</section>`);
  onClick("finish", () => closeWindow());
  if (!launch) onClick("open", (event) => openApp(event.currentTarget));
}

async function openApp(button) {
  button.disabled = true; // one start per click, however fast the clicks
  try {
    await invoke("open_app", {});
  } catch (error) {
    showError(error, checkRelease); // the window stays open
    return;
  }
  closeWindow();
}

// ---- Title bar and start ----------------------------------------------------------

// Only the bar itself and the brand label drag the window: presses on the
// buttons or the mark square keep their own meaning.
function startDragOnTitleBar(event) {
  if (event.button === 0 && event.target.matches(".titlebar, .brand")) startDragging();
}

onClick("min", () => minimizeWindow());
onClick("close", () => closeWindow());
document.querySelector(".titlebar").addEventListener("mousedown", startDragOnTitleBar);
checkRelease();
