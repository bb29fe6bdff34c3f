// Notification and update flows taken twice, the second while the first's answer is held, and
// their answers arriving after the workspace went away.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { useBrowser } from "./harness.mjs";
import { click, hold, panel, runRows, sent, signOut, steps, time } from "./workspace-flows.mjs";
import { kWorker, reply, rest, task } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const kStatus = (enabled) => ({ value: { authorization: "authorized", enabled, supported: true } });

// controller and action, the page's globals, handshake and answers, the steps before, the first
// action, the second while the first is held, the answers for what is held, and the check.
runRows("a notice or update action taken again while its answer is held", [
  {
    name: "notices: switched on, then off, while the app answers",
    handshake: { notifications_supported: true },
    script: { workspace_notifications: [kStatus(false), { hold: true }] },
    before: panel("settings", "#notifications"),
    first: click("#notifications"),
    second: click("#notifications"),
    answers: { workspace_notifications: [kStatus(true), kStatus(false)] },
    async check(view) {
      assert.equal(await view.page.evaluate(() => document.querySelector("#notifications").checked), false);
      assert.equal(await view.page.evaluate((key) => localStorage.getItem(key), `velkor-notify:${kWorker}`), null);
    },
  },
  {
    name: "notices: signed out while the first status is held",
    handshake: { notifications_supported: true },
    script: { workspace_notifications: [{ hold: true }, kStatus(false)] },
    wish: true,
    first: () => undefined,
    second: signOut,
    answers: { workspace_notifications: kStatus(false) },
    async check(view) {
      assert.deepEqual((await view.calls("workspace_notifications")).map((call) => call.args.enabled), [null, false]);
    },
  },
  {
    name: "notices: the next offer while the app holds the last",
    handshake: { notifications_supported: true },
    script: { workspace_notifications: kStatus(true), workspace_notify: { hold: true } },
    paths: {
      "/hosted/tasks": [
        reply(200, { items: [1, 2, 3].map((n) => ({ ...task(n, "running"), session_id: `ss-${String(n).repeat(32)}` })) }),
        reply(200, { items: [1, 2, 3].map((n) => ({ ...task(n, "completed", `Hecho ${n}`), session_id: `ss-${String(n).repeat(32)}` })) }),
      ],
    },
    first: time(4_000),
    async second(view) {
      await view.step(21_000);
      await rest(view.page);
      view.offered = (await view.calls("workspace_notify")).length;
    },
    answers: { workspace_notify: { value: "submitted" } },
    async check(view) {
      assert.equal(view.offered, 1, "one offer under way at a time");
    },
  },
  {
    name: "updates: a report while the last one waits for the snapshot",
    globals: { __VELKOR_UPDATE_VERSION: 1 },
    // The report ten seconds on may still find the snapshot fresh; from the next one on it waits.
    before: steps(hold("/hosted/tasks"), time(10_000), (view) => view.flush(), (view) => (view.reported = sent(view, "update/").length)),
    first: time(10_000),
    second: time(10_000),
    answers: { "/hosted/tasks": reply(200, { items: [] }) },
    async check(view) {
      assert.deepEqual(sent(view, "update/").slice(view.reported), ["update/idle"]);
    },
  },
  {
    name: "updates: signed out while a report waits for the snapshot",
    globals: { __VELKOR_UPDATE_VERSION: 1 },
    before: steps(hold("/hosted/tasks"), time(10_000), (view) => view.flush(), (view) => (view.reported = sent(view, "update/").length)),
    first: time(10_000),
    second: signOut,
    answers: { "/hosted/tasks": reply(200, { items: [task(1, "completed", "Hecho")] }) },
    async check(view) {
      assert.deepEqual(view.actions().filter((action) => action.startsWith("update/") || action === "sign-out").slice(view.reported), ["update/signed-out", "sign-out"]);
    },
  },
], shared);
