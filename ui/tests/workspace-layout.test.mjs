// The workspace page at the sizes it asks for: the window follows every presentation the page
// requests, as the native side resizes the notch, and every visible control stays inside it.
// Also: what the person typed and focused outlives the task refreshes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { useBrowser } from "./harness.mjs";
import { kCompany, kSession, kWorker, openWorkspace, reply, task, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const noUpdates = { __VELKOR_UPDATE_VERSION: 0 };
const panel = (page, name) => page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: value } })), name);
const updateState = (phase) => ({ code: null, current_version: "0.1.21", notes: "Mejoras.", percent: null, phase, version: "0.2.0" });

// The notch's size for each presentation, in CSS pixels.
const kSizes = { peek: [96, 32], compact: [256, 32], notice: [256, 32], expand: [656, 240], card: [656, 168], workspace: [656, 308], review: [800, 620] };
function sizeOf(action) {
  const name = action.replace(/-instant$/, "");
  const fit = /^fit-(\d{3})$/.exec(name);
  return fit ? [656, Number(fit[1])] : kSizes[name];
}

// Gives the page the window it asked for last, until it asks for nothing new.
async function follow(view) {
  for (let round = 0; round < 6; round += 1) {
    await view.flush(2);
    const wanted = view.actions().filter(sizeOf).at(-1);
    const [width, height] = sizeOf(wanted);
    const now = view.page.viewportSize();
    if (now.width === width && now.height === height) return wanted;
    await view.page.setViewportSize({ width, height });
  }
  throw new Error(`the presentation never settled: ${view.actions().join()}`);
}

// The visible controls (and the bar's label) that leave the window or clip their text. A control
// inside a scroll area counts as inside when its area is.
function strays(page) {
  return page.evaluate(() => {
    const found = [];
    const { innerWidth: width, innerHeight: height } = window;
    const within = (box) => box.left >= -0.5 && box.top >= -0.5 && box.right <= width + 0.5 && box.bottom <= height + 0.5;
    for (const element of document.querySelectorAll("button, a[href], input, select, textarea, .handle-label")) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || getComputedStyle(element).visibility === "hidden") continue;
      const area = element.closest(".scroll");
      const name = `${element.id || element.className || element.tagName} "${element.textContent.trim().slice(0, 30)}"`;
      if (!within(area ? area.getBoundingClientRect() : box)) found.push(`${name} at ${Math.round(box.left)},${Math.round(box.top)} ${Math.round(box.width)}x${Math.round(box.height)}`);
      else if (element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflow !== "visible") found.push(`${name} clipped`);
    }
    return found;
  });
}

async function expectInside(view, flow) {
  const presentation = await follow(view);
  assert.deepEqual(await strays(view.page), [], `${flow} at ${presentation}`);
  return presentation;
}

describe("every flow at its own size", () => {
  test("the start-up screen at peek keeps its corner button in the window for every way forward", async () => {
    const cases = [
      ["unavailable", { "/hosted/compatibility": reply(503, {}) }, "Reintentar conexión"],
      ["not a worker", { "/hosted/me": reply(200, { role: "admin", subject_id: "ad-1" }) }, "Conectar"],
      ["incompatible", { "/hosted/compatibility": reply(404, {}) }, "Revisar actualización"],
    ];
    for (const [name, paths, label] of cases) {
      const view = await openWorkspace(shared, { viewport: { width: 96, height: 32 }, paths, globals: { __VELKOR_UPDATE_STATE: updateState("available") } });
      await waitForActions(view, 1);
      assert.equal(await expectInside(view, name), "peek-instant");
      assert.equal(await view.page.locator("#corner").textContent(), label, name);
      assert.ok(await view.page.locator("#corner").isVisible(), name);
      if (name === "incompatible") {
        await view.page.click("#corner");
        assert.equal(await expectInside(view, "the incompatibility card"), "expand-instant");
        const gap = await view.page.evaluate(() => {
          const versions = document.querySelector(".update-row .versions").getBoundingClientRect();
          const status = document.querySelector(".update-row .update-status").getBoundingClientRect();
          return status.top >= versions.bottom ? Infinity : status.left - versions.right;
        });
        assert.ok(gap >= 4, `the versions and the status stand apart (${gap} px)`);
      }
      await view.close();
    }
  });

  test("collapsed idle and busy, then every view expanded, each at the height it fits", async () => {
    const running = [task(1, "running"), task(2, "queued"), task(3, "completed", "Informe listo")];
    const view = await openWorkspace(shared, {
      viewport: { width: 96, height: 32 },
      globals: { __VELKOR_UPDATE_STATE: updateState("available") },
      paths: {
        "/hosted/tasks": [reply(200, { items: [] }), reply(200, { items: running })],
        "/hosted/native-permissions": reply(200, { items: [] }),
        "/hosted/desktop/files": reply(200, { items: [] }),
      },
    });
    await waitForActions(view, 3);
    assert.equal(await expectInside(view, "the idle bar"), "peek-instant");
    assert.equal(await view.page.locator(".handle-label").textContent(), "VelkorBot");

    // Busy: tasks at work and desktop control acting, with its stop button in the bar.
    await view.step(3_000);
    await view.page.evaluate(
      (detail) => window.dispatchEvent(new CustomEvent("velkor-desktop-state", { detail })),
      { active: true, awaiting: false, company: "Acme", origin: kCompany, revision: 1, session: kSession, worker: kWorker },
    );
    assert.equal(await expectInside(view, "the busy bar"), "compact-instant");
    assert.ok(await view.page.locator("#stop-desktop").isVisible());

    for (const name of ["home", "chat", "approvals", "desktop", "files", "settings"]) {
      await panel(view.page, name);
      await view.page.locator(".loading").waitFor({ state: "detached" });
      const presentation = await expectInside(view, name);
      assert.match(presentation, /^(card|workspace|fit-\d{3})-instant$/, name);
    }
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-delivery")));
    await view.page.locator(".review").waitFor();
    assert.equal(await expectInside(view, "the review"), "review-instant");
    await view.close();
  });
});
describe("refreshes keep what the person is doing", () => {
  test("typed text, its selection and the focus survive ten task refreshes", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      paths: { "/hosted/tasks": Array.from({ length: 12 }, (_, n) => reply(200, { items: [task(1, n % 2 ? "running" : "queued")] })) },
    });
    await waitForActions(view, 3);
    for (const [name, field] of [["settings", "#connector-slug"], ["chat", "#prompt"]]) {
      await panel(view.page, name);
      await view.page.locator(field).waitFor();
      await view.page.click(field);
      await view.page.keyboard.type("correo-equipo");
      await view.page.evaluate((selector) => {
        const element = document.querySelector(selector);
        element.setSelectionRange(2, 6);
        element.dataset.mark = "kept";
      }, field);
      const before = (await view.calls("workspace_request")).filter((call) => call.args.path === "/hosted/tasks").length;
      for (let i = 0; i < 10; i += 1) await view.step(3_000);
      const after = (await view.calls("workspace_request")).filter((call) => call.args.path === "/hosted/tasks").length;
      assert.ok(after - before >= 10, `${name}: ${after - before} refreshes`);
      const seen = await view.page.evaluate((selector) => {
        const element = document.querySelector(selector);
        return {
          value: element.value,
          selection: [element.selectionStart, element.selectionEnd],
          focused: document.activeElement === element,
          sameNode: element.dataset.mark === "kept",
        };
      }, field);
      assert.deepEqual(seen, { value: "correo-equipo", selection: [2, 6], focused: true, sameNode: true }, name);
    }
    await view.close();
  });
});
