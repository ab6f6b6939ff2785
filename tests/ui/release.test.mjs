// Page shell, the release check, the release screen and the error screen.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { RELEASE, openOnRelease, startSession } from "./harness.mjs";

let session;
before(async () => {
  session = await startSession();
});
after(() => session.stop());

describe("page shell", () => {
  test("has the title bar, window buttons and a polite live main area", async () => {
    const ui = await session.open();
    const { page } = ui;
    assert.equal(await page.title(), "Tarn Studio Installer");
    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.equal(await ui.text(".titlebar .brand"), "Tarn Studio");
    assert.equal(await ui.count(".brand > .mark:empty"), 1);
    assert.equal(await ui.text(".win #min"), "–");
    assert.equal(await ui.text(".win #close"), "✕");
    assert.equal(await page.getByRole("button", { name: "Minimize", exact: true }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "Close", exact: true }).count(), 1);
    assert.equal(await page.getAttribute("#app", "aria-live"), "polite");
    await ui.close();
  });

  test("title-bar buttons minimize and close the window on any screen", async () => {
    const ui = await session.open(); // release_info stays pending: checking screen
    await ui.page.click("#min");
    await ui.page.click("#close");
    assert.deepEqual(await ui.windowOps(), ["minimize", "close"]);
    await ui.close();
  });

  test("only the bar itself and the brand label start a window drag", async () => {
    const ui = await session.open();
    const { page } = ui;
    const box = async (selector) => page.locator(selector).boundingBox();
    const brand = await box(".brand");
    const mark = await box(".mark");
    const min = await box("#min");
    const presses = [
      { where: "empty title bar", x: 280, y: 18, button: "left", drags: true },
      { where: "brand text", x: brand.x + brand.width - 10, y: brand.y + brand.height / 2, button: "left", drags: true },
      { where: "mark square", x: mark.x + mark.width / 2, y: mark.y + mark.height / 2, button: "left", drags: false },
      { where: "minimize button", x: min.x + min.width / 2, y: min.y + min.height / 2, button: "left", drags: false },
      { where: "empty title bar, right button", x: 280, y: 18, button: "right", drags: false },
      { where: "main area", x: 280, y: 200, button: "left", drags: false },
    ];
    for (const { where, x, y, button, drags } of presses) {
      const before = (await ui.windowOps()).filter((op) => op === "start_dragging").length;
      await page.mouse.move(x, y);
      await page.mouse.down({ button });
      await page.mouse.up({ button });
      const after = (await ui.windowOps()).filter((op) => op === "start_dragging").length;
      assert.equal(after - before, drags ? 1 : 0, where);
    }
    await ui.close();
  });
});

describe("release check", () => {
  test("shows the checking screen while release_info is pending", async () => {
    const ui = await session.open();
    await ui.waitFor("#app > section.center");
    assert.equal(await ui.count("#app > section.center > .spinner"), 1);
    assert.equal(await ui.text("#app > section.center > p.muted"), "Checking the latest release…");
    assert.deepEqual(await ui.invokes("release_info"), [{ kind: "invoke", id: 1, cmd: "release_info", args: {} }]);
    await ui.close();
  });

  test("shows the release screen with every text", async () => {
    const ui = await openOnRelease(session);
    const section = "#app > section.stack";
    assert.equal(await ui.text(`${section} > .hero > .logo[aria-hidden="true"]`), "T");
    assert.equal(await ui.text(`${section} > .hero h1`), "Tarn Studiov1.4.0");
    assert.equal(await ui.text(`${section} > .hero h1 > .chip`), "v1.4.0");
    assert.equal(await ui.text(`${section} > .hero p.muted`), "Tarn IDE · tarn-lsp · Harbor bridge · auto-updates");
    assert.equal(await ui.text(`${section} > pre.notes`), "Faster indexing.\nNew Harbor bridge panel.");
    assert.deepEqual(await ui.texts(`${section} > dl.meta > dt`), ["Location", "Status"]);
    assert.deepEqual(await ui.texts(`${section} > dl.meta > dd`), [RELEASE.install_dir, "Not installed"]);
    assert.equal(await ui.page.getAttribute("dl.meta > dd.mono", "title"), RELEASE.install_dir);
    assert.equal(await ui.text(`${section} > .actions > label.check`), "Launch when done");
    assert.equal(await ui.page.isChecked(".actions > label.check > input#launch[type=checkbox]"), true);
    assert.equal(await ui.text(`${section} > .actions > button.primary#go`), "Install");
    await ui.close();
  });

  for (const notes of ["", null, undefined]) {
    test(`shows no notes box when notes are ${JSON.stringify(notes) ?? "absent"}`, async () => {
      const ui = await openOnRelease(session, { ...RELEASE, notes });
      assert.equal(await ui.count(".notes"), 0);
      await ui.close();
    });
  }

  const statusCases = [
    { installed: undefined, version: "1.4.0", status: "Not installed", label: "Install" },
    { installed: null, version: "1.4.0", status: "Not installed", label: "Install" },
    { installed: "", version: "1.4.0", status: "Not installed", label: "Install" },
    { installed: "installed", version: "1.4.0", status: "Installed", label: "Update to 1.4.0" },
    { installed: "1.4.0", version: "1.4.0", status: "Installed 1.4.0", label: "Reinstall" },
    { installed: "1.0", version: "1.0.0", status: "Installed 1.0", label: "Update to 1.0.0" },
    { installed: "2.0.0", version: "1.4.0", status: "Installed 2.0.0", label: "Update to 1.4.0" },
  ];
  for (const { installed, version, status, label } of statusCases) {
    test(`installed ${JSON.stringify(installed) ?? "absent"} with ${version}: "${status}", "${label}"`, async () => {
      const release = { ...RELEASE, version };
      if (installed === undefined) delete release.installed;
      else release.installed = installed;
      const ui = await openOnRelease(session, release);
      assert.equal(await ui.text("dl.meta > dd:nth-of-type(2)"), status);
      assert.equal(await ui.text("#go"), label);
      await ui.close();
    });
  }

  test("shows values from the native side literally, markup and quotes included", async () => {
    const hostile = {
      version: `1.0"'&<b>x</b>`,
      notes: `<b>bold</b> & "quoted" it's\n<script>alert(1)</script>`,
      installed: `0.9 <i>&"'`,
      install_dir: `C:\\Users\\O'Neil & "Co" <x>\\Tarn Studio" onmouseover="alert(1)`,
      platform: "windows-x86_64",
    };
    const ui = await openOnRelease(session, hostile);
    assert.equal(await ui.text(".chip"), `v${hostile.version}`);
    assert.equal(await ui.text(".notes"), hostile.notes);
    assert.equal(await ui.text("dl.meta > dd.mono"), hostile.install_dir);
    assert.equal(await ui.page.getAttribute("dl.meta > dd.mono", "title"), hostile.install_dir);
    assert.equal(await ui.page.getAttribute("dl.meta > dd.mono", "onmouseover"), null);
    assert.equal(await ui.text("dl.meta > dd:nth-of-type(2)"), `Installed ${hostile.installed}`);
    assert.equal(await ui.text("#go"), `Update to ${hostile.version}`);
    assert.equal(await ui.count("#app b, #app i, #app x, #app script"), 0);
    await ui.close();
  });
});

describe("error screen", () => {
  test("shows the error text of a failed release check", async () => {
    const message = "cannot reach https://releases.velmora.dev/tarn-studio/latest.json";
    const ui = await session.open({ answers: { release_info: [{ error: message }] } });
    await ui.waitFor("#retry");
    const section = "#app > section.stack";
    assert.equal(await ui.text(`${section} > h1`), "Something went wrong");
    assert.equal(await ui.text(`${section} > p.error`), message);
    assert.equal(await ui.text(`${section} > .actions > button.primary#retry`), "Try again");
    await ui.close();
  });

  test("shows hostile and multi-line error text literally", async () => {
    const message = `<img src=x onerror="alert(1)"> & 'quoted' "text"\nsecond line`;
    const ui = await session.open({ answers: { release_info: [{ error: message }] } });
    await ui.waitFor("#retry");
    assert.equal(await ui.text(".error"), message);
    assert.equal(await ui.count("#app img"), 0);
    await ui.close();
  });

  test("a release screen that cannot be built is shown as an error", async () => {
    const ui = await session.open({ answers: { release_info: [{ value: null }] } });
    await ui.waitFor("#retry");
    assert.match(await ui.text(".error"), /^TypeError: /);
    await ui.close();
  });

  test("Try again shows the checking screen, then the refreshed release", async () => {
    const ui = await session.open({ answers: { release_info: [{ error: "No release has been published yet." }] } });
    await ui.waitFor("#retry");
    await ui.page.click("#retry");
    assert.equal(await ui.text("#app > section.center > p.muted"), "Checking the latest release…");
    assert.equal((await ui.invokes("release_info")).length, 2);
    await ui.settle("release_info", { value: { ...RELEASE, installed: "1.4.0" } });
    await ui.waitFor("#go");
    assert.equal(await ui.text("dl.meta > dd:nth-of-type(2)"), "Installed 1.4.0");
    assert.equal(await ui.text("#go"), "Reinstall");
    await ui.close();
  });
});
