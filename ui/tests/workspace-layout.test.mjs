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

const presentations = (view) => view.actions().filter(sizeOf);

// Waits for the page to ask for a presentation beyond the `before` it had asked for, then gives it
// the window of its latest request until four rounds in a row bring no new one.
async function follow(view, before) {
  for (let round = 0; round < 40 && presentations(view).length <= before; round += 1) await view.flush(1);
  let quiet = 0;
  for (let round = 0; round < 60 && quiet < 4; round += 1) {
    const seen = view.navigations.length;
    const [width, height] = sizeOf(presentations(view).at(-1));
    const now = view.page.viewportSize();
    const resized = now.width !== width || now.height !== height;
    if (resized) await view.page.setViewportSize({ width, height });
    await view.flush(1);
    quiet = !resized && view.navigations.length === seen ? quiet + 1 : 0;
  }
  assert.ok(quiet >= 4 && presentations(view).length > before, `the presentation never settled: ${view.actions().join()}`);
  return presentations(view).at(-1);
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

async function expectInside(view, flow, before) {
  const presentation = await follow(view, before);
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
      assert.equal(await expectInside(view, name, 0), "peek-instant");
      assert.equal(await view.page.locator("#corner").textContent(), label, name);
      assert.ok(await view.page.locator("#corner").isVisible(), name);
      if (name === "incompatible") {
        const before = presentations(view).length;
        await view.page.click("#corner");
        assert.equal(await expectInside(view, "the incompatibility card", before), "expand-instant");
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
    assert.equal(await expectInside(view, "the idle bar", 1), "peek-instant");
    assert.equal(await view.page.locator(".handle-label").textContent(), "VelkorBot");

    // Busy: tasks at work and desktop control acting, with its stop button in the bar.
    let before = presentations(view).length;
    await view.step(3_000);
    await view.page.evaluate(
      (detail) => window.dispatchEvent(new CustomEvent("velkor-desktop-state", { detail })),
      { active: true, awaiting: false, company: "Acme", origin: kCompany, revision: 1, session: kSession, worker: kWorker },
    );
    assert.equal(await expectInside(view, "the busy bar", before), "compact-instant");
    assert.ok(await view.page.locator("#stop-desktop").isVisible());

    // Each view opened from the collapsed bar, so that it asks for a presentation of its own; the
    // approvals, which have no panel name, from the chat's full height.
    const open = async (name) => {
      if (name !== "approvals") return panel(view.page, name);
      await panel(view.page, "chat");
      assert.match(await follow(view, before), /^(workspace|fit-\d{3})-instant$/);
      before = presentations(view).length;
      await view.page.click('.views [data-view="approvals"]');
    };
    for (const name of ["home", "chat", "approvals", "desktop", "files", "settings"]) {
      before = presentations(view).length;
      await open(name);
      await view.page.locator(".loading").waitFor({ state: "detached" });
      assert.match(await expectInside(view, name, before), /^(card|workspace|fit-\d{3})-instant$/, name);
      before = presentations(view).length;
      await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
      assert.equal(await expectInside(view, "the busy bar", before), "compact-instant");
    }
    before = presentations(view).length;
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-delivery")));
    await view.page.locator(".review").waitFor();
    assert.equal(await expectInside(view, "the review", before), "review-instant");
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
      // Ten snapshot reads; a step that finds the last read still under way makes none.
      const reads = async () => (await view.calls("workspace_request")).filter((call) => call.args.path === "/hosted/tasks").length;
      const before = await reads();
      for (let step = 0; step < 40 && (await reads()) < before + 10; step += 1) await view.step(3_000);
      await view.flush(1);
      assert.ok((await reads()) >= before + 10, `${name}: ${(await reads()) - before} refreshes`);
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
