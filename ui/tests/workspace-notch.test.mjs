// The workspace notch in Chromium: the presentations it asks for, the shortcut's round trip, the
// idle collapse, the update notice and the activity reports for the updater.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { hideNotch, settle, showNotch, useBrowser } from "./harness.mjs";
import { answerPath, openWorkspace, publishUpdate, reply, task, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);

const presentations = (actions) => actions.filter((action) => !action.startsWith("update/") && !action.includes("/"));
const fitOf = (action) => Number(/^fit-(\d+)/.exec(action)?.[1]);
const openChat = (page) =>
  page.evaluate(() => {
    window.dispatchEvent(new Event("velkor-open-chat"));
    window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { ask: "" } }));
  });
const openHome = (page) => page.evaluate(() => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: "home" } })));
const tasks = (count, state = "completed") => reply(200, { items: Array.from({ length: count }, (_, n) => task(n + 1, state, `Resultado ${n + 1}`)) });
const noUpdates = { __VELKOR_UPDATE_VERSION: 0 };

describe("presentations", () => {
  test("start-up, confirm-access and a fitted card arrive in order, all instant under reduced motion", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates, paths: { "/hosted/tasks": tasks(30) } });
    assert.deepEqual(await waitForActions(view, 3), ["peek-instant", "confirm-access", "peek-instant"]);
    await openHome(view.page);
    await waitForActions(view, 4);
    const fit = view.actions()[3];
    assert.match(fit, /^fit-\d{3}-instant$/);
    assert.ok(fitOf(fit) > 168 && fitOf(fit) <= 560, fit);
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });

  test("without reduced motion only start-up and keyboard changes are instant", async () => {
    const view = await openWorkspace(shared, { reducedMotion: "no-preference", globals: noUpdates });
    assert.deepEqual(await waitForActions(view, 3), ["peek-instant", "confirm-access", "peek"]);
    await openHome(view.page);
    await waitForActions(view, 4);
    assert.equal(view.actions()[3], "card", "a short home fits the card");
    await view.page.keyboard.press("Escape");
    await waitForActions(view, 5);
    await view.page.focus("#handle");
    await view.page.keyboard.press("Enter");
    await waitForActions(view, 6);
    await view.page.click("#handle", { force: true });
    await waitForActions(view, 7);
    assert.deepEqual(view.actions().slice(4), ["peek-instant", "card-instant", "peek"]);
    await view.close();
  });

  test("the fitted height follows the content up to 560 and never shrinks on the same view", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      paths: { "/hosted/tasks": [tasks(3), tasks(3), tasks(6), tasks(60), tasks(2)] },
    });
    await waitForActions(view, 3);
    await openHome(view.page);
    await waitForActions(view, 4);
    const heights = [];
    for (let round = 0; round < 4; round += 1) {
      // The clock's steps also run the page's animation frames, where it measures again.
      await view.step(3_000);
      await view.flush(2);
    }
    for (const action of presentations(view.actions()).slice(2)) heights.push(action.startsWith("fit-") ? fitOf(action) : 168);
    assert.ok(heights.length >= 3, view.actions().join());
    for (let i = 1; i < heights.length; i += 1) assert.ok(heights[i] > heights[i - 1], heights.join());
    assert.equal(heights.at(-1), 560);
    await view.close();
  });
});

describe("notch control", () => {
  test("the shortcut's round trip: open-chat expands to the chat, collapse-notch folds it", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates });
    await waitForActions(view, 3);
    await openChat(view.page);
    await waitForActions(view, 4);
    assert.equal(await view.page.getAttribute("#view", "data-view"), "chat");
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
    await waitForActions(view, 5);
    assert.deepEqual(view.actions().slice(3), ["workspace-instant", "peek-instant"]);
    assert.equal(await view.page.isVisible("#view"), false);
    await view.close();
  });

  test("a resting fine pointer expands after 650 ms; the switcher opens at once; Escape stops an acting desktop on its view", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates, reducedMotion: "no-preference" });
    await waitForActions(view, 3);
    const box = await view.page.locator("#handle").boundingBox();
    await view.page.mouse.move(box.x + 5, box.y + 5);
    await view.step(600);
    await view.flush(1);
    assert.equal(view.actions().length, 3);
    await view.step(100);
    await waitForActions(view, 4);
    assert.equal(view.actions()[3], "card");
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
    await waitForActions(view, 5);
    await view.page.mouse.move(box.x + 300, box.y + 120);
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-switcher")));
    await waitForActions(view, 6);
    assert.deepEqual(view.actions().slice(4), ["peek", "card-instant"]);
    assert.equal(await view.page.locator(".switcher").isVisible(), true);
    await view.page.evaluate(() => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: "desktop" } })));
    await waitForActions(view, 8);
    await view.page.evaluate((detail) => window.dispatchEvent(new CustomEvent("velkor-desktop-state", { detail })), {
      active: true, awaiting: false, company: "Acme", origin: "https://acme.example", revision: 1, session: task(1).session_id, worker: task(1).worker_id,
    });
    // The switcher is still open over the view: the first Escape closes it alone.
    await view.page.keyboard.press("Escape");
    await settle(view.page);
    assert.equal(await view.page.locator(".switcher").count(), 0);
    await view.page.keyboard.press("Escape");
    await waitForActions(view, 9);
    assert.deepEqual(view.actions().slice(6).sort(), ["desktop-status", "desktop-stop", "workspace"]);
    assert.equal(await view.page.getAttribute("#root", "data-expanded"), "true");
    await view.close();
  });

  test("sixty seconds without interaction collapse the notch; an interaction starts the count again", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates });
    await waitForActions(view, 3);
    await openChat(view.page);
    await waitForActions(view, 4);
    await view.step(30_000);
    await view.page.mouse.move(20, 20);
    await view.step(51_000);
    await view.flush(2);
    assert.equal(view.actions().length, 4, "still expanded 51 s after the last interaction");
    assert.equal(await view.page.locator(".countdown").isVisible(), true, "the last ten seconds show a countdown");
    await view.step(9_500);
    await waitForActions(view, 5);
    assert.equal(view.actions()[4], "peek-instant");
    await view.close();
  });

  test("a finished task opens its result and folds again after 5.2 s when unused", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates, paths: { "/hosted/tasks": [tasks(1, "running"), tasks(1, "running"), tasks(1, "completed")] } });
    // The first snapshot, with a running task, comes after the workspace's first presentation.
    assert.deepEqual(await waitForActions(view, 4), ["peek-instant", "confirm-access", "peek-instant", "compact-instant"]);
    await view.step(3_000);
    await view.step(3_000);
    await waitForActions(view, 5);
    assert.equal(view.actions()[4], "workspace-instant");
    await view.step(5_000);
    await view.flush(1);
    assert.equal(view.actions().length, 5);
    await view.step(300);
    await waitForActions(view, 6);
    assert.equal(view.actions()[5], "peek-instant");
    await view.close();
  });
});

describe("delivery review", () => {
  test("open-delivery opens the latest result for review and saves it through the app", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      script: { workspace_save: { value: "saved" } },
      paths: { "/hosted/tasks": reply(200, { items: [task(1, "completed", "Primero"), task(2, "completed", "Informe final"), task(3, "failed")] }) },
    });
    await waitForActions(view, 3);
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-delivery")));
    await waitForActions(view, 4);
    assert.equal(view.actions()[3], "review-instant");
    assert.equal(await view.page.locator(".review pre").textContent(), "Informe final");
    await view.page.click("#save-delivery");
    await settle(view.page);
    const [saved] = await view.calls("workspace_save");
    assert.equal(saved.args.name, `${task(2).id}.md`);
    assert.equal(Buffer.from(saved.args.bytes).toString(), "Informe final");
    assert.equal(await view.page.locator(".review-status").textContent(), "Guardado.");
    await view.page.click("#close-review");
    await waitForActions(view, 5);
    assert.equal(view.actions()[4], "workspace-instant");
    await view.close();
  });

  test("without a delivery it plays attention and stays collapsed", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates });
    await waitForActions(view, 3);
    const kinds = await view.page.evaluate(() => {
      const seen = [];
      window.addEventListener("velkor-ui-feedback", (event) => seen.push(event.detail.kind));
      window.dispatchEvent(new Event("velkor-open-delivery"));
      return seen;
    });
    assert.deepEqual(kinds, ["attention"]);
    await view.flush();
    assert.equal(view.actions().length, 3);
    await view.close();
  });
});

describe("update", () => {
  const state = (phase, extra = {}) => ({ code: null, current_version: "0.1.21", notes: null, percent: null, phase, version: "0.2.0", ...extra });

  test("the notice for every phase, with and without intent and snooze", async () => {
    const view = await openWorkspace(shared);
    await waitForActions(view, 3);
    const table = await view.page.evaluate(async () => {
      const { noticeFor } = await import("/src/workspace/update.js");
      const phases = ["disabled", "idle", "checking", "up-to-date", "available", "downloading", "ready", "blocked", "installing", "manual", "unsupported"];
      const rows = {};
      const base = { current_version: "0.1.21", notes: null, percent: null, version: "0.2.0" };
      for (const phase of phases) rows[phase] = [];
      for (const [name, code] of [["error signature", "signature"], ["error invalid_release", "invalid_release"], ["error network", "network"]]) {
        rows[name] = [];
        phases.push(name);
        base[name] = code;
      }
      for (const phase of phases) {
        const record = phase.startsWith("error") ? { ...base, phase: "error", code: base[phase] } : { ...base, phase, code: null };
        for (const [intent, busy, snoozed] of [[false, false, false], [false, false, true], [true, false, false], [true, true, false], [true, false, true]]) {
          rows[phase].push(noticeFor(record, intent, busy, snoozed));
        }
      }
      return rows;
    });
    // Columns: plain, snoozed, intent, intent and busy, intent and snoozed.
    assert.deepEqual(table, {
      disabled: [null, null, null, null, null],
      idle: [null, null, null, null, null],
      checking: [null, null, null, null, null],
      "up-to-date": [null, null, null, null, null],
      unsupported: [null, null, null, null, null],
      available: ["available", null, "downloading", "downloading", "downloading"],
      downloading: [null, null, "downloading", "downloading", "downloading"],
      ready: ["available", null, "installing", "deferred", "installing"],
      blocked: ["available", null, "installing", "deferred", "installing"],
      installing: ["installing", "installing", "installing", "installing", "installing"],
      manual: ["manual", null, "manual", "manual", null],
      "error signature": ["signature", null, "signature", "signature", null],
      "error invalid_release": ["signature", null, "signature", "signature", null],
      "error network": [null, null, "failed", "failed", "failed"],
    });
    await view.close();
  });

  test("Actualizar ahora downloads, installs only when idle, and Más tarde snoozes for the version", async () => {
    const publish = (page, record) =>
      page.evaluate((value) => {
        Object.defineProperty(window, "__VELKOR_UPDATE_STATE", { value: Object.freeze(value), writable: false, configurable: true });
        window.dispatchEvent(new Event("velkor-native-update"));
      }, record);
    const view = await openWorkspace(shared, { paths: { "/hosted/tasks": [tasks(0), tasks(1, "running"), tasks(1, "running"), tasks(1, "completed")] } });
    await waitForActions(view, 4);
    await openHome(view.page);
    await publish(view.page, state("available", { notes: "Mejoras." }));
    await settle(view.page);
    assert.equal(await view.page.locator(".notice-title").textContent(), "Hay una versión nueva de VelkorBot (0.2.0)");
    assert.equal(await view.page.locator(".notice-text").textContent(), "Mejoras.");
    await view.page.click("#update-now");
    await view.flush();
    assert.ok(view.actions().includes("update/download"), view.actions().join());
    await publish(view.page, state("downloading", { percent: 40 }));
    assert.equal(await view.page.locator(".notice-text").textContent(), "Descargando la actualización… 40 %");
    await view.step(3_000);
    await publish(view.page, state("ready"));
    assert.equal(await view.page.getAttribute(".update-notice", "data-notice"), "deferred");
    await view.step(3_000);
    await view.step(3_000);
    await view.flush();
    assert.equal(view.actions().filter((action) => action === "update/install").length, 1, view.actions().join());
    await view.close();

    const later = await openWorkspace(shared);
    await waitForActions(later, 4);
    await openHome(later.page);
    await publish(later.page, state("manual"));
    assert.equal(await later.page.getAttribute(".update-notice a", "href"), "https://acme.example/downloads/VelkorBot-linux-x86_64.deb");
    await later.page.click("#update-later");
    assert.equal(await later.page.locator(".update-notice").count(), 0);
    const saved = JSON.parse(await later.page.evaluate(() => localStorage.getItem("velkor.update.later")));
    assert.equal(saved.key, "version:0.2.0");
    assert.equal(saved.until - (await later.page.evaluate(() => Date.now())), 24 * 3600 * 1000);
    await publish(later.page, state("manual", { version: "0.3.0" }));
    assert.equal(await later.page.getAttribute(".update-notice", "data-notice"), "manual", "a snooze holds for its version only");
    await later.close();
  });

  test("after a failed download the intent asks again, and Entendido on the failure puts the notice away", async () => {
    const downloads = (view) => view.actions().filter((action) => action === "update/download").length;
    const view = await openWorkspace(shared);
    await waitForActions(view, 4);
    await openHome(view.page);
    await publishUpdate(view.page, state("available"));
    await view.page.click("#update-now");
    await view.flush();
    assert.equal(downloads(view), 1);
    await publishUpdate(view.page, state("downloading", { percent: 10 }));
    await publishUpdate(view.page, state("error", { code: "network" }));
    assert.equal(await view.page.getAttribute(".update-notice", "data-notice"), "failed");
    await publishUpdate(view.page, state("available"));
    await view.flush();
    assert.equal(downloads(view), 2, view.actions().join());
    assert.equal(await view.page.locator(".notice-text").textContent(), "Descargando la actualización…");

    // The failure again; "Entendido" acknowledges it.
    await publishUpdate(view.page, state("error", { code: "network" }));
    assert.equal(await view.page.locator("#update-later").textContent(), "Entendido");
    await view.page.click("#update-later");
    assert.equal(await view.page.locator(".update-notice").count(), 0);
    await view.close();
  });

  test("activity reports go every 10 s only while the notch is visible", async () => {
    const view = await openWorkspace(shared, { paths: { "/hosted/tasks": tasks(0) } });
    await waitForActions(view, 4);
    const reports = () => view.actions().filter((action) => action.startsWith("update/"));
    assert.deepEqual(reports(), ["update/idle"]);
    await view.step(10_000);
    await view.flush();
    assert.deepEqual(reports(), ["update/idle", "update/idle"]);
    await hideNotch(view.page);
    await view.step(40_000);
    await view.flush();
    assert.equal(reports().length, 2, "nothing while hidden");
    // The company's tasks change while the notch is hidden: only a snapshot read as it shows again
    // has the running one, however many reads the hidden time made.
    await answerPath(view.page, "/hosted/tasks", tasks(1, "running"));
    await showNotch(view.page);
    await view.flush();
    assert.deepEqual(reports(), ["update/idle", "update/idle", "update/busy"], "shown again: a report at once, from a fresh snapshot");
    await view.close();
  });

  test("a stale snapshot reports signed-out", async () => {
    const view = await openWorkspace(shared, { paths: { "/hosted/tasks": [tasks(0), reply(503, {})] } });
    await waitForActions(view, 4);
    await view.step(10_000);
    await view.flush();
    await view.step(10_000);
    await view.flush();
    const reports = view.actions().filter((action) => action.startsWith("update/"));
    assert.equal(reports.at(-1), "update/signed-out", reports.join());
    await view.close();
  });
});
