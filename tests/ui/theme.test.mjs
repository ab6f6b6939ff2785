// The look of the page: a few computed styles that carry the theme, the
// layout limits of the fixed window, and a screenshot of every screen for a
// person to look at (test-artifacts/ui/).

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { ARTIFACTS, RELEASE, openOnProgress, openOnRelease, startSession } from "./harness.mjs";

let session;
before(async () => {
  session = await startSession();
  mkdirSync(ARTIFACTS, { recursive: true });
});
after(() => session.stop());

function style(ui, selector, properties) {
  return ui.page.$eval(
    selector,
    (element, names) => {
      const computed = getComputedStyle(element);
      return Object.fromEntries(names.map((name) => [name, computed.getPropertyValue(name).trim()]));
    },
    properties,
  );
}

function box(ui, selector) {
  return ui.page.$eval(selector, (element) => {
    const { top, bottom, left, right, width, height } = element.getBoundingClientRect();
    return { top, bottom, left, right, width, height };
  });
}

describe("theme", () => {
  test("colour tokens, window edge, title bar and typography", async () => {
    const ui = await openOnRelease(session);
    assert.deepEqual(await style(ui, ":root", ["--bg", "--panel-2", "--line", "--text", "--accent", "--accent-2", "--ok", "--bad", "color-scheme"]), {
      "--bg": "#0d0e12",
      "--panel-2": "#15171d",
      "--line": "#1f222b",
      "--text": "#d6deeb",
      "--accent": "#b18cff",
      "--accent-2": "#8a63f2",
      "--ok": "#7fd88f",
      "--bad": "#ff6b81",
      "color-scheme": "dark",
    });
    assert.deepEqual(await style(ui, "body", ["border", "overflow", "color", "font-size", "margin"]), {
      border: "1px solid rgb(31, 34, 43)",
      overflow: "hidden",
      color: "rgb(214, 222, 235)",
      "font-size": "13px",
      margin: "0px",
    });
    assert.deepEqual(await box(ui, "body"), { top: 0, bottom: 400, left: 0, right: 560, width: 560, height: 400 });
    assert.equal((await box(ui, ".titlebar")).height, 36);
    assert.deepEqual(await style(ui, "h1", ["font-size", "font-weight"]), { "font-size": "18px", "font-weight": "650" });
    assert.deepEqual(await style(ui, "#go", ["color", "font-weight", "border-radius"]), {
      color: "rgb(255, 255, 255)",
      "font-weight": "650",
      "border-radius": "8px",
    });
    assert.deepEqual(await style(ui, ".chip", ["color", "border-radius"]), {
      color: "rgb(177, 140, 255)",
      "border-radius": "999px",
    });
    await ui.close();
  });

  test("text is selectable only in the notes and error boxes", async () => {
    const ui = await openOnRelease(session);
    assert.equal((await style(ui, "body", ["user-select"]))["user-select"], "none");
    assert.equal((await style(ui, "dl.meta > dd.mono", ["user-select"]))["user-select"], "none");
    assert.equal((await style(ui, ".notes", ["user-select"]))["user-select"], "text");
    await ui.close();

    const failed = await session.open({ answers: { release_info: [{ error: "invalid release manifest" }] } });
    await failed.waitFor("#retry");
    assert.equal((await style(failed, ".error", ["user-select"]))["user-select"], "text");
    await failed.close();
  });

  test("window buttons light up on hover, the close button in red", async () => {
    const ui = await session.open();
    const cases = [
      { selector: "#min", background: "rgb(21, 23, 29)", color: "rgb(214, 222, 235)" },
      { selector: "#close", background: "rgb(255, 107, 129)", color: "rgb(255, 255, 255)" },
    ];
    for (const { selector, background, color } of cases) {
      assert.deepEqual(await style(ui, selector, ["background-color"]), { "background-color": "rgba(0, 0, 0, 0)" });
      await ui.page.hover(selector);
      assert.deepEqual(await style(ui, selector, ["background-color", "color"]), { "background-color": background, color }, selector);
    }
    await ui.close();
  });

  test("keyboard focus shows an accent outline", async () => {
    const ui = await session.open();
    await ui.page.keyboard.press("Tab");
    assert.equal(await ui.page.evaluate(() => document.activeElement.id), "min");
    assert.deepEqual(await style(ui, "#min", ["outline", "outline-offset"]), {
      outline: "rgb(177, 140, 255) solid 1px",
      "outline-offset": "2px",
    });
    await ui.close();
  });

  for (const reducedMotion of ["no-preference", "reduce"]) {
    test(`animations with reduced motion ${reducedMotion}`, async () => {
      const slow = reducedMotion === "reduce";
      const ui = await session.open({ reducedMotion });
      await ui.waitFor(".spinner");
      assert.deepEqual(await style(ui, ".spinner", ["animation-name", "animation-duration"]), {
        "animation-name": "spin",
        "animation-duration": slow ? "3s" : "0.8s",
      });
      await ui.settle("release_info", { value: RELEASE });
      await ui.page.click("#go");
      assert.deepEqual(await style(ui, "#bar > div", ["animation-name", "animation-duration", "animation-timing-function"]), {
        "animation-name": "slide",
        "animation-duration": slow ? "3s" : "1.1s",
        "animation-timing-function": "ease-in-out",
      });
      // From fully hidden on the left to just past the right end of the track.
      const sweep = await ui.page.$eval("#bar > div", (fill) =>
        fill.getAnimations()[0].effect.getKeyframes().map((frame) => frame.transform));
      assert.deepEqual(sweep, ["translateX(-100%)", "translateX(290%)"]);
      await ui.close();
    });
  }

  test("the fill is 35% wide while indeterminate and follows the percentage otherwise", async () => {
    const ui = await openOnProgress(session);
    const fillShare = () =>
      ui.page.evaluate(() => {
        const bar = document.getElementById("bar");
        return Math.round((bar.firstElementChild.getBoundingClientRect().width / bar.clientWidth) * 100);
      });
    // The width change is animated: wait until it has settled.
    const settlesAt = (share) => ui.page.waitForFunction((expected) => {
      const bar = document.getElementById("bar");
      return Math.round((bar.firstElementChild.getBoundingClientRect().width / bar.clientWidth) * 100) === expected;
    }, share, { timeout: 2000 });

    assert.equal(await fillShare(), 35);
    await ui.progress("download", 1572864, 3145728);
    await settlesAt(50);
    assert.equal((await style(ui, "#bar > div", ["animation-name"]))["animation-name"], "none");
    await ui.progress("download", 1572864, 0);
    await settlesAt(35);
    await ui.close();
  });
});

describe("layout in the fixed window", () => {
  test("long notes and a long location stay inside the window", async () => {
    const release = {
      ...RELEASE,
      notes: Array.from({ length: 30 }, (_, i) => `Change ${i + 1}`).join("\n"),
      install_dir: `C:\\Users\\${"very-long-user-name-".repeat(8)}\\AppData\\Local\\Tarn Studio`,
    };
    const ui = await openOnRelease(session, release);
    const sizes = await ui.page.evaluate(() => {
      const notes = document.querySelector(".notes");
      const location = document.querySelector("dl.meta > dd.mono");
      return {
        notesHeight: notes.getBoundingClientRect().height,
        notesScroll: notes.scrollHeight > notes.clientHeight,
        locationCut: location.scrollWidth > location.clientWidth,
        pageScroll: document.scrollingElement.scrollHeight,
      };
    });
    assert.deepEqual(sizes, { notesHeight: 92, notesScroll: true, locationCut: true, pageScroll: 400 });
    assert.equal((await style(ui, "dl.meta > dd.mono", ["text-overflow"]))["text-overflow"], "ellipsis");
    // Body edge 1 px and main-area padding 22 px below the action row.
    assert.equal((await box(ui, "#go")).bottom, 377);
    await ui.close();
  });

  test("a long error scrolls inside its box", async () => {
    const message = Array.from({ length: 40 }, (_, i) => `cause ${i + 1}`).join(": \n");
    const ui = await session.open({ answers: { release_info: [{ error: message }] } });
    await ui.waitFor("#retry");
    const error = await box(ui, ".error");
    assert.equal(error.height, 170);
    assert.equal((await box(ui, "#retry")).bottom, 377);
    await ui.close();
  });

  test("the page loads only its own three files", async () => {
    session.requested.length = 0;
    const ui = await openOnRelease(session);
    await ui.page.click("#go");
    await ui.close();
    assert.deepEqual(session.requested.map((path) => path.replace(/index-[\w-]{8}\./, "index-*.")), [
      "/index.html",
      "/assets/index-*.js",
      "/assets/index-*.css",
    ]);
  });
});

describe("screenshots", () => {
  async function shoot(ui, name) {
    await ui.page.screenshot({ path: join(ARTIFACTS, `${name}.png`), animations: "disabled" });
  }

  test("one per screen", async () => {
    const checking = await session.open();
    await checking.waitFor(".spinner");
    await shoot(checking, "1-checking");
    await checking.close();

    const release = await openOnRelease(session, { ...RELEASE, installed: "1.3.2" });
    await shoot(release, "2-release");
    await release.close();

    const progress = await openOnProgress(session);
    await progress.progress("download", 1572864, 3145728);
    await progress.page.waitForTimeout(300); // let the fill's width animation finish
    await shoot(progress, "3-progress");
    await progress.close();

    const done = await openOnRelease(session);
    await done.page.click("label.check");
    await done.page.click("#go");
    await done.settle("install", { value: null });
    await done.waitFor("#open");
    await shoot(done, "4-done");
    await done.close();

    const failed = await session.open({
      answers: { release_info: [{ error: "cannot reach https://releases.velmora.dev/tarn-studio/latest.json" }] },
    });
    await failed.waitFor("#retry");
    await shoot(failed, "5-error");
    await failed.close();
  });
});
