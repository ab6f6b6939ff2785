// The installation: action button, progress screen, done screen and open_app.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { RELEASE, RELEASE_HOST, openOnProgress, openOnRelease, startSession } from "./harness.mjs";

let session;
before(async () => {
  session = await startSession();
});
after(() => session.stop());

// What the progress screen shows right now.
function progressState(ui) {
  return ui.page.evaluate(() => {
    const bar = document.getElementById("bar");
    return {
      label: document.getElementById("stage").textContent,
      detail: document.getElementById("detail").textContent,
      indeterminate: bar.classList.contains("indeterminate"),
      width: bar.firstElementChild.style.width,
    };
  });
}

describe("action button", () => {
  test("is gone and the progress screen shown within the click itself", async () => {
    const ui = await openOnRelease(session);
    const sameTask = await ui.page.evaluate(() => {
      document.getElementById("go").click();
      return { go: document.getElementById("go") === null, bar: document.getElementById("bar") !== null };
    });
    assert.deepEqual(sameTask, { go: true, bar: true });
    await ui.close();
  });

  const launchCases = [
    { name: "ticked by default", untick: false, launch: true },
    { name: "unticked before the click", untick: true, launch: false },
  ];
  for (const { name, untick, launch } of launchCases) {
    test(`sends install with launch ${launch} when the option is ${name}`, async () => {
      const ui = await openOnRelease(session);
      if (untick) await ui.page.click("label.check");
      await ui.page.click("#go");
      await ui.waitFor("#bar");
      const calls = await ui.invokes("install");
      assert.deepEqual(calls.map((c) => c.args), [{ launch }]);
      await ui.close();
    });
  }
});

describe("progress screen", () => {
  test("starts at the release check with every text", async () => {
    const ui = await openOnProgress(session);
    const section = "#app > section.stack";
    assert.equal(await ui.text(`${section} > .hero > .logo[aria-hidden="true"]`), "T");
    assert.equal(await ui.text(`${section} > .hero h1`), "Installing Tarn Studiov1.4.0");
    assert.equal(await ui.text(`${section} > .hero h1 > .chip`), "v1.4.0");
    assert.equal(await ui.text(`${section} > .hero p.muted`), "Don't close this window.");
    assert.equal(await ui.count(`${section} > .progress > .row > #stage + #detail.mono.muted`), 1);
    assert.equal(await ui.count(`${section} > .progress > #bar.bar[role=progressbar] > *`), 1);
    assert.deepEqual(await ui.texts(`${section} > ol.steps > li`), [
      `Download from ${RELEASE_HOST}`,
      "Verify the official signature",
      "Install and create shortcuts",
    ]);
    assert.deepEqual(await progressState(ui), {
      label: "Checking release",
      detail: "",
      indeterminate: true,
      width: "0%",
    });
    await ui.close();
  });

  test("follows progress events in place", async () => {
    const ui = await openOnProgress(session);
    // Keep the elements: updates must change them, never replace them.
    await ui.page.evaluate(() => {
      const bar = document.getElementById("bar");
      window.__kept = [document.querySelector("#app > section"), bar, bar.firstElementChild,
        document.getElementById("stage"), document.getElementById("detail")];
    });
    const steps = [
      { event: ["download", 1000, 0], label: "Downloading", detail: "", indeterminate: true, width: "" },
      { event: ["download", 1572864, 3145728], label: "Downloading", detail: "1.5 / 3.0 MB", indeterminate: false, width: "50%" },
      { event: ["download", 101, 200], label: "Downloading", detail: "0.0 / 0.0 MB", indeterminate: false, width: "51%" },
      { event: ["download", 0, 1048576], label: "Downloading", detail: "0.0 / 1.0 MB", indeterminate: false, width: "0%" },
      { event: ["download", 524288000, 524288000], label: "Downloading", detail: "500.0 / 500.0 MB", indeterminate: false, width: "100%" },
      { event: ["download", 3145728, 2097152], label: "Downloading", detail: "3.0 / 2.0 MB", indeterminate: false, width: "150%" },
      { event: ["verify", 0, 0], label: "Verifying signature", detail: "", indeterminate: true, width: "" },
      { event: ["install", 0, 0], label: "Installing", detail: "", indeterminate: true, width: "" },
      { event: ["unpack", 5, 10], label: "", detail: "", indeterminate: true, width: "" },
      { event: ["toString", 0, 0], label: "", detail: "", indeterminate: true, width: "" },
      { event: ["manifest", 0, 0], label: "Checking release", detail: "", indeterminate: true, width: "" },
    ];
    for (const { event, ...shown } of steps) {
      await ui.progress(...event);
      assert.deepEqual(await progressState(ui), shown, `after ${JSON.stringify(event)}`);
    }
    const kept = await ui.page.evaluate(() => {
      const bar = document.getElementById("bar");
      const now = [document.querySelector("#app > section"), bar, bar.firstElementChild,
        document.getElementById("stage"), document.getElementById("detail")];
      return now.every((element, i) => element === window.__kept[i]);
    });
    assert.equal(kept, true);
    await ui.close();
  });

  test("ignores done events and events of other names", async () => {
    const ui = await openOnProgress(session);
    await ui.progress("download", 1572864, 3145728);
    const before = await progressState(ui);
    await ui.progress("done", 0, 0);
    await ui.emit([["install://other", { stage: "verify", done: 0, total: 0 }]]);
    assert.deepEqual(await progressState(ui), before);
    await ui.close();
  });

  test("applies a batch of events in order", async () => {
    const ui = await openOnProgress(session);
    await ui.emit([
      ["install://progress", { stage: "download", done: 1048576, total: 4194304 }],
      ["install://progress", { stage: "download", done: 3145728, total: 4194304 }],
    ]);
    assert.deepEqual(await progressState(ui), {
      label: "Downloading",
      detail: "3.0 / 4.0 MB",
      indeterminate: false,
      width: "75%",
    });
    await ui.close();
  });

  test("shows the version literally", async () => {
    const ui = await openOnProgress(session, { ...RELEASE, version: `2.0"'&<b>x</b>` });
    assert.equal(await ui.text(".chip"), `v2.0"'&<b>x</b>`);
    assert.equal(await ui.count("#app b"), 0);
    await ui.close();
  });
});

describe("end of the installation", () => {
  const doneCases = [
    {
      launch: true,
      message: "It is starting now. Future updates install from inside the app.",
      buttons: [{ id: "finish", className: "primary", text: "Close" }],
    },
    {
      launch: false,
      message: "Future updates install from inside the app.",
      buttons: [
        { id: "open", className: "ghost", text: "Open Tarn Studio" },
        { id: "finish", className: "primary", text: "Close" },
      ],
    },
  ];
  for (const { launch, message, buttons } of doneCases) {
    test(`done screen with launch ${launch}`, async () => {
      const ui = await openOnRelease(session);
      if (!launch) await ui.page.click("label.check");
      await ui.page.click("#go");
      await ui.settle("install", { value: null });
      await ui.waitFor("#finish");
      const section = "#app > section.center";
      assert.equal(await ui.text(`${section} > .ok[aria-hidden="true"]`), "✓");
      assert.equal(await ui.text(`${section} > h1`), "Tarn Studio 1.4.0 is installed");
      assert.equal(await ui.text(`${section} > p.muted`), message);
      const shown = await ui.page.$$eval(`${section} > .actions > button`, (list) =>
        list.map((b) => ({ id: b.id, className: b.className, text: b.textContent })));
      assert.deepEqual(shown, buttons);
      await ui.page.click("#finish");
      assert.deepEqual(await ui.windowOps(), ["close"]);
      assert.deepEqual((await ui.invokes("open_app")).length, 0);
      await ui.close();
    });
  }

  test("done heading shows the version literally", async () => {
    const version = `3.0 & "beta" <i>'rc'</i>`;
    const ui = await openOnProgress(session, { ...RELEASE, version });
    await ui.settle("install", { value: null });
    await ui.waitFor("#finish");
    assert.equal(await ui.text("#app h1"), `Tarn Studio ${version} is installed`);
    assert.equal(await ui.count("#app i"), 0);
    await ui.close();
  });

  test("progress events after install answered are dropped", async () => {
    for (const answer of [{ value: null }, { error: "download interrupted: connection reset" }]) {
      const ui = await openOnProgress(session);
      await ui.settle("install", answer);
      await ui.waitFor("#finish, #retry");
      const screen = await ui.page.innerHTML("#app");
      await ui.progress("download", 1572864, 3145728);
      await ui.progress("install", 0, 0);
      assert.equal(await ui.page.innerHTML("#app"), screen, JSON.stringify(answer));
      await ui.close();
    }
  });

  test("a failed install shows its error, and Try again checks the release anew", async () => {
    const message = "run setup: Setup exited with 2. Close Tarn Studio if it is running and retry.";
    const ui = await openOnProgress(session);
    await ui.progress("install", 0, 0);
    await ui.settle("install", { error: message });
    await ui.waitFor("#retry");
    assert.equal(await ui.text("#app h1"), "Something went wrong");
    assert.equal(await ui.text(".error"), message);
    await ui.page.click("#retry");
    assert.equal(await ui.text("#app > section.center > p.muted"), "Checking the latest release…");
    await ui.settle("release_info", { value: { ...RELEASE, installed: "1.3.2" } });
    await ui.waitFor("#go");
    assert.equal(await ui.text("dl.meta > dd:nth-of-type(2)"), "Installed 1.3.2");
    assert.equal(await ui.text("#go"), "Update to 1.4.0");
    assert.equal((await ui.invokes("install")).length, 1);
    assert.equal((await ui.invokes("release_info")).length, 2);
    await ui.close();
  });

  async function openOnDoneWithoutLaunch(openAppAnswer) {
    const ui = await openOnRelease(session, RELEASE, { open_app: [openAppAnswer] });
    await ui.page.click("label.check");
    await ui.page.click("#go");
    await ui.settle("install", { value: null });
    await ui.waitFor("#open");
    return ui;
  }

  test("Open Tarn Studio starts the product and closes the window", async () => {
    const ui = await openOnDoneWithoutLaunch({ value: null });
    await ui.page.click("#open");
    await ui.page.waitForFunction(() => window.__fake.posted.some((m) => m.op === "close"));
    assert.deepEqual((await ui.invokes("open_app")).map((c) => c.args), [{}]);
    assert.deepEqual(await ui.windowOps(), ["close"]);
    await ui.close();
  });

  test("Open Tarn Studio failing shows the error and keeps the window open", async () => {
    const message = "cannot start Tarn Studio: The system cannot find the file specified. (os error 2)";
    const ui = await openOnDoneWithoutLaunch({ error: message });
    await ui.page.click("#open");
    await ui.waitFor("#retry");
    assert.equal(await ui.text(".error"), message);
    assert.deepEqual(await ui.windowOps(), []);
    await ui.page.click("#retry");
    assert.equal(await ui.text("#app > section.center > p.muted"), "Checking the latest release…");
    assert.equal((await ui.invokes("release_info")).length, 2);
    await ui.close();
  });

  test("Open Tarn Studio starts the product once however often it is clicked", async () => {
    const ui = await openOnDoneWithoutLaunch({ pending: true });
    await ui.page.evaluate(() => {
      const open = document.getElementById("open");
      open.click();
      open.click();
    });
    assert.equal((await ui.invokes("open_app")).length, 1);
    await ui.close();
  });
});
