// Desktop and folder panel flows taken twice, the second while the first's answer is held; and the
// desktop start offered exactly where its click may start it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { useBrowser, waitFor } from "./harness.mjs";
import { click, desktopState, dispatch, feedback, hold, kBase, kFailed, kSend, panel, requests, runRows, sent, steps, text, time } from "./workspace-flows.mjs";
import { countBodyReads, kMe, kSession, kWorker, openWorkspace, publishUpdate, reply, rest } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const kFiles = (count) => reply(200, { items: Array.from({ length: count }, (_, n) => ({ id: `lf-${String(n).padStart(32, "0")}` })) });
const kFolderState = { enabled: true, error: null, folders: [], online: true, picking: false, platform: "linux", worker: kWorker };

// controller and action, the page's company answers, the steps before, the first action, the
// second while the first is held, the answers for what is held, and the check.
runRows("a panel action taken again while its answer is held", [
  {
    name: "desktop: the panel opened again while its first read of the identity is held",
    before: hold("/hosted/me"),
    first: panel("desktop", ".desktop"),
    second: steps(panel("home", ".home"), panel("desktop", ".desktop")),
    answers: { "/hosted/me": [kFailed, reply(200, kMe)] },
    async check(view) {
      assert.equal(await text(view, "#desktop-status"), "El control del escritorio está apagado.");
      assert.deepEqual(sent(view, "desktop-status"), ["desktop-status"]);
    },
  },
  {
    name: "desktop: a second start while the first reads the policy",
    paths: { "/hosted/desktop/policy": { hold: true } },
    before: panel("desktop", "#desktop-start"),
    first: click("#desktop-start"),
    second: click("#desktop-start"),
    answers: { "/hosted/desktop/policy": reply(200, { enabled: true }) },
    async check(view) {
      assert.equal((await requests(view, "GET", "/hosted/desktop/policy")).length, 1);
      assert.equal((await requests(view, "POST", "/hosted/desktop/pairings")).length, 1);
      assert.equal(sent(view, "desktop-pair/").length, 1);
    },
  },
  {
    name: "desktop: stop pressed twice while the company takes the first",
    paths: { [`/hosted/desktop/sessions/${kSession}/stop`]: { hold: true } },
    before: steps(dispatch("velkor-desktop-state", desktopState(1, { active: true })), (view) => view.page.locator("#stop-desktop").waitFor()),
    first: click("#stop-desktop"),
    second: click("#stop-desktop"),
    answers: { [`/hosted/desktop/sessions/${kSession}/stop`]: reply(200, {}) },
    async check(view) {
      assert.equal((await requests(view, "POST", `/hosted/desktop/sessions/${kSession}/stop`)).length, 1);
      assert.deepEqual(sent(view, "desktop-stop"), ["desktop-stop"]);
    },
  },
  {
    name: "desktop: the panel's activity poll while its last read is held",
    paths: { [`/hosted/desktop/sessions/${kSession}/activity`]: { hold: true } },
    before: steps(dispatch("velkor-desktop-state", desktopState(1, { active: true })), panel("desktop", "#desktop-stop")),
    first: time(1_500),
    async second(view) {
      await view.step(3_000);
      await rest(view.page);
      view.polled = (await requests(view, "GET", `/hosted/desktop/sessions/${kSession}/activity`)).length;
    },
    answers: { [`/hosted/desktop/sessions/${kSession}/activity`]: reply(200, {}) },
    async check(view) {
      assert.equal(view.polled, 1, "one read under way at a time");
    },
  },
  {
    name: "folders: add pressed twice while the pairing is held",
    paths: { "/hosted/desktop/files/pairings": { hold: true } },
    before: panel("files", "#folders-add"),
    first: click("#folders-add"),
    second: click("#folders-add"),
    answers: { "/hosted/desktop/files/pairings": reply(200, { code: "F".repeat(40) }) },
    async check(view) {
      assert.equal((await requests(view, "POST", "/hosted/desktop/files/pairings")).length, 1);
      assert.equal(sent(view, "folders-add/").length, 1);
    },
  },
  {
    name: "folders: the panel left while the pairing of an add is held",
    paths: { "/hosted/desktop/files/pairings": { hold: true } },
    before: panel("files", "#folders-add"),
    first: click("#folders-add"),
    second: panel("home", ".home"),
    answers: { "/hosted/desktop/files/pairings": reply(200, { code: "F".repeat(40) }) },
    async check(view) {
      assert.deepEqual(sent(view, "folders-add/"), []);
      assert.deepEqual(await feedback(view), []);
    },
  },
  {
    name: "folders: the company's list read again while the first read is held",
    paths: { "/hosted/desktop/files": { hold: true } },
    first: panel("files", "#folders-add"),
    second: dispatch("velkor-local-folders", kFolderState),
    answers: { "/hosted/desktop/files": [kFiles(2), kFiles(3)] },
    async check(view) {
      assert.equal(await text(view, ".company-folders"), "3 carpetas en tu empresa");
    },
  },
], shared);

describe("desktop control's start", () => {
  const installing = { code: null, current_version: "0.1.0", notes: null, percent: null, phase: "installing", version: "0.2.0" };
  const idle = { ...installing, phase: "idle", version: null };

  test("is offered exactly where its click may start it, as the chat's send and attach are", async () => {
    // name, the lock, the update phase, whether the start is offered
    const cases = [
      ["neither locked nor installing", false, idle, true],
      ["the company locked the workspace", true, idle, false],
      ["an update installing", false, installing, false],
      ["locked while an update installs", true, installing, false],
    ];
    for (const [name, locked, update, offered] of cases) {
      const view = await openWorkspace(shared, {
        paths: { ...kBase, "/hosted/worker-policy": reply(200, { locked }), "/hosted/desktop/policy": { hold: true } },
      });
      await waitFor(view.page, () => document.querySelector("#root")?.dataset.phase === "workspace");
      await countBodyReads(view.page);
      await publishUpdate(view.page, update);
      await panel("chat", "#prompt")(view);
      await view.page.fill("#prompt", "hola");
      await rest(view.page);
      const chat = await view.page.evaluate((send) => [document.querySelector("#attach-button").disabled, document.querySelector(send).disabled], kSend);
      await panel("desktop", "#desktop-start")(view);
      await rest(view.page);
      assert.equal(await view.page.locator("#desktop-start").isDisabled(), !offered, name);
      if (locked) assert.deepEqual(chat, [true, true], `${name}: the chat refuses too`);
      await click("#desktop-start")(view);
      await rest(view.page);
      assert.equal((await requests(view, "GET", "/hosted/desktop/policy")).length, offered ? 1 : 0, `${name}: the click goes out only when offered`);
      await view.close();
    }
  });
});
