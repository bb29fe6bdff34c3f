// The swipe surface, the spring and the companion, from the pages' own source, in Chromium.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { hideNotch, openPage, settle, useBrowser } from "./harness.mjs";

const shared = useBrowser(before, after);

const ready = () => window.ready === true;
const surfacePage = (query = "") =>
  openPage(shared.browser, shared.server.origin, `/fixtures/swipe.html${query}`, { viewport: { width: 600, height: 400 }, reducedMotion: "no-preference", ready });

// Drags on the surface from (250, 130) by dy, `pause` ms of page time before the last move.
async function drag(page, dy, { pause = 0, endX = 250 } = {}) {
  await page.mouse.move(250, 130);
  await page.mouse.down();
  await page.mouse.move(250, 130 + Math.sign(dy) * 4);
  if (pause) await page.clock.runFor(pause);
  else await page.clock.runFor(8);
  await page.mouse.move(endX, 130 + dy);
  await page.mouse.up();
  // Let the surface spring back into place.
  await page.clock.runFor(2_000);
  await settle(page);
}

const reported = (page) => page.evaluate(() => ({ swipes: window.swipes, clicks: window.clicks }));

describe("swipe surface", () => {
  const cases = [
    { name: "a slow 70 px drag down", dy: 70, pause: 400, commit: false, swipes: ["down"] },
    { name: "a slow 70 px drag up", dy: -70, pause: 400, commit: false, swipes: ["up"] },
    { name: "a quick 20 px flick down", dy: 20, pause: 0, commit: false, swipes: ["down"] },
    { name: "a slow 20 px drag", dy: 20, pause: 400, commit: false, swipes: [] },
    { name: "a quick 20 px flick with commit-within", dy: 20, pause: 0, commit: true, swipes: [] },
    { name: "a slow 50 px drag down ending inside, with commit-within", dy: 25, pause: 400, commit: true, swipes: [] },
  ];
  for (const item of cases) {
    test(`${item.name} reports ${JSON.stringify(item.swipes)}`, async () => {
      const view = await surfacePage(item.commit ? "?commit" : "");
      await drag(view.page, item.dy, { pause: item.pause });
      assert.deepEqual((await reported(view.page)).swipes, item.swipes);
      await view.close();
    });
  }

  test("with commit-within a release outside the surface reports nothing", async () => {
    const view = await surfacePage("?commit");
    await drag(view.page, 90, { pause: 400 });
    assert.deepEqual((await reported(view.page)).swipes, []);
    await view.close();
  });

  test("a drag that ends after the page state changed springs back without a swipe", async () => {
    const view = await surfacePage();
    await view.page.mouse.move(250, 130);
    await view.page.mouse.down();
    await view.page.mouse.move(250, 134);
    await view.page.evaluate(() => (window.scope = "b"));
    await view.page.clock.runFor(400);
    await view.page.mouse.move(250, 200);
    assert.equal(await view.page.getAttribute("#surface", "data-gesture-active"), "true");
    await view.page.mouse.up();
    await view.page.clock.runFor(2_000);
    await settle(view.page);
    assert.deepEqual((await reported(view.page)).swipes, []);
    assert.equal(await view.page.getAttribute("#surface", "data-gesture-active"), null);
    assert.equal(await view.page.locator("#surface").evaluate((node) => node.style.transform), "", "settled back");
    await view.close();
  });

  test("the drag follows the pointer with a rubber band and settles back", async () => {
    const view = await surfacePage();
    await view.page.mouse.move(250, 130);
    await view.page.mouse.down();
    await view.page.mouse.move(250, 134);
    await view.page.clock.runFor(400);
    await view.page.mouse.move(250, 250);
    // 120 px of pointer travel moves the bar 120 / (1 + 120 / 120) = 60 px.
    assert.equal(await view.page.locator("#surface").evaluate((node) => node.style.transform), "translate3d(0px, 60px, 0px)");
    await view.page.mouse.up();
    await view.page.clock.runFor(3_000);
    assert.equal(await view.page.locator("#surface").evaluate((node) => node.style.transform), "");
    await view.close();
  });

  test("a click that ends a drag is swallowed; a key press on the same surface is not", async () => {
    const view = await surfacePage();
    await drag(view.page, 25, { pause: 400 });
    assert.deepEqual((await reported(view.page)).clicks, [], "the drag's click");
    await view.page.mouse.click(250, 130);
    assert.deepEqual((await reported(view.page)).clicks, ["pointer"], "a plain click passes");
    // A drag released outside leaves no click on the surface; the keyboard still gets through.
    await drag(view.page, 90, { pause: 400 });
    await view.page.focus("#inner");
    await view.page.keyboard.press("Enter");
    assert.deepEqual((await reported(view.page)).clicks, ["pointer", "key"]);
    await view.close();
  });

  test("nothing starts on a button inside the surface, while disabled, or while the notch is hidden", async () => {
    const view = await surfacePage();
    const inner = await view.page.locator("#inner").boundingBox();
    await view.page.mouse.move(inner.x + 5, inner.y + 5);
    await view.page.mouse.down();
    await view.page.clock.runFor(400);
    await view.page.mouse.move(inner.x + 5, inner.y + 90);
    await view.page.mouse.up();
    await view.page.evaluate(() => (window.enabledSurface = false));
    await drag(view.page, 70, { pause: 400 });
    await view.page.evaluate(() => (window.enabledSurface = true));
    await hideNotch(view.page);
    await drag(view.page, 70, { pause: 400 });
    assert.deepEqual((await reported(view.page)).swipes, []);
    await view.close();
  });
});

describe("spring", () => {
  test("clamps, ignores bad input and comes to rest on its target", async () => {
    const view = await openPage(shared.browser, shared.server.origin, "/fixtures/companion.html", { ready });
    const result = await view.page.evaluate(() => {
      const spring = new window.Spring(Number.NaN, -120, 120);
      const start = spring.value;
      spring.retarget(500);
      const clamped = spring.target;
      spring.retarget(Number.POSITIVE_INFINITY);
      spring.step(-1);
      spring.step(Number.NaN);
      const untouched = spring.value;
      let frames = 0;
      while (!spring.settled && frames < 1000) {
        spring.step(1 / 60);
        frames += 1;
      }
      return { start, clamped, untouched, value: spring.value, velocity: spring.velocity, frames };
    });
    assert.equal(result.start, -120);
    assert.equal(result.clamped, 120);
    assert.equal(result.untouched, -120);
    assert.equal(result.value, 120);
    assert.equal(result.velocity, 0);
    assert.ok(result.frames > 5 && result.frames < 1000, `settled after ${result.frames} frames`);
    await view.close();
  });
});

describe("companion", () => {
  const companionPage = () => openPage(shared.browser, shared.server.origin, "/fixtures/companion.html", { ready, reducedMotion: "no-preference" });

  test("sizes are clamped to 8 … 512 px and 40 when not a number", async () => {
    const view = await companionPage();
    const sizes = await view.page.evaluate(() =>
      [0, 1000, Number.NaN, 32].map((size) => {
        const companion = window.createCompanion({ size });
        const width = companion.element.style.width;
        companion.destroy();
        return width;
      }),
    );
    assert.deepEqual(sizes, ["8px", "512px", "40px", "32px"]);
    await view.close();
  });

  test("react and notify act only on a newer revision; nothing acts after destroy", async () => {
    const view = await companionPage();
    const seen = await view.page.evaluate(() => {
      const companion = window.createCompanion({ noticeRevision: 3 });
      const gesture = () => companion.element.dataset.gesture;
      const out = [];
      companion.react("save", 2);
      out.push(gesture());
      companion.react("search", 2);
      out.push(gesture());
      companion.react("search", 1.5);
      out.push(gesture());
      companion.notify(3);
      out.push(gesture());
      companion.notify(4);
      out.push(gesture());
      const element = companion.element;
      companion.destroy();
      companion.react("shield", 10);
      out.push(element.dataset.gesture, element.isConnected);
      return out;
    });
    assert.deepEqual(seen, ["save", "save", "save", "save", "offer", "offer", false]);
    await view.close();
  });

  test("expressions follow the connection first, then the mood and the last gesture", async () => {
    const view = await companionPage();
    const rows = await view.page.evaluate(() => {
      const run = (steps) => {
        const companion = window.createCompanion({});
        let revision = 0;
        for (const [kind, value] of steps) {
          if (kind === "mood") companion.setMood(value);
          else if (kind === "connection") companion.setConnection(value, false);
          else companion.react(value, ++revision, false);
        }
        const result = [companion.element.dataset.expression, companion.element.querySelector(".companion-mouth").getAttribute("d")];
        companion.destroy();
        return result;
      };
      return [
        run([]),
        run([["connection", "failed"]]),
        run([["connection", "connecting"]]),
        run([["connection", "disconnected"]]),
        run([["mood", "awaiting"]]),
        run([["mood", "awaiting"], ["gesture", "shield"]]),
        run([["mood", "attention"], ["gesture", "save"]]),
        run([["gesture", "save"]]),
        run([["connection", "connected"], ["connection", "failed"], ["connection", "connected"]]),
        run([["mood", "working"]]),
      ];
    });
    assert.deepEqual(rows, [
      ["idle", "M42 67Q48 71.5 54 67"],
      ["error", "M41 70Q48 63 55 70"],
      ["connecting", "M45 68a3 2.5 0 1 0 6 0a3 2.5 0 1 0-6 0"],
      ["offline", "M44 68h8"],
      ["wait", "M44 68h8"],
      ["error", "M41 70Q48 63 55 70"],
      ["review", "M41 69Q46 65 55 68"],
      ["success", "M40 66Q48 74 56 66"],
      ["relieved", "M40 66Q48 74 56 66"],
      ["working", "M44 68h8"],
    ]);
    await view.close();
  });

  test("motion pauses while the notch is hidden and a page pause holds", async () => {
    const view = await companionPage();
    await view.page.evaluate(() => (window.figure = window.createCompanion({ label: "Conectado" })));
    const motion = () => view.page.evaluate(() => window.figure.element.dataset.motion);
    assert.equal(await motion(), "active");
    assert.equal(await view.page.evaluate(() => window.figure.element.getAttribute("aria-label")), "Conectado");
    await hideNotch(view.page);
    assert.equal(await motion(), "paused");
    await view.page.evaluate(() => {
      Object.defineProperty(window, "__VELKOR_NATIVE_VISIBLE", { value: true, configurable: true });
      window.dispatchEvent(new Event("velkor-native-visibility"));
      window.figure.setPaused(true);
    });
    assert.equal(await motion(), "paused");
    await view.page.evaluate(() => window.figure.setPaused(false));
    assert.equal(await motion(), "active");
    await view.close();
  });

  test("an idle figure grows drowsy after three quiet minutes and wakes on activity", async () => {
    const view = await companionPage();
    await view.page.evaluate(() => (window.figure = window.createCompanion({})));
    const drowsy = () => view.page.evaluate(() => window.figure.element.dataset.drowsy);
    await view.page.clock.runFor(165_000);
    assert.equal(await drowsy(), "false");
    await view.page.clock.runFor(30_000);
    assert.equal(await drowsy(), "true");
    await view.page.mouse.move(10, 10);
    await view.page.mouse.move(20, 20);
    assert.equal(await drowsy(), "false");
    assert.equal(await view.page.evaluate(() => window.figure.element.dataset.gesture), "listen");
    await view.close();
  });
});
