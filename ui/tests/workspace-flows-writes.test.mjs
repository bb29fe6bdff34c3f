// Writes and the reads they ask for: every write taken while an older read of what it changes is
// held, the held answers let go oldest first and newest first; the read the write asks for begins
// after its answer, and nothing shown after that answer comes from the older read. Then every write
// whose answer comes after the workspace ended: nothing goes out after it and nothing is kept.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { useBrowser } from "./harness.mjs";
import { attach, click, connect, desktopState, dispatch, feedback, hold, kFailed, panel, runRows, sendText, sent, signOut, steps, text, time } from "./workspace-flows.mjs";
import { kMe, kSession, kWorker, openWorkspace, reply, rest, task } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const kMailLink = "https://connect.velkor.dev/link/correo_1";
const kAnswer = "Hola, ¿en qué te ayudo?";
const kOff = "El control del escritorio está apagado.";
const kFiles = (count) => reply(200, { items: Array.from({ length: count }, (_, n) => ({ id: `lf-${String(n).padStart(32, "0")}` })) });
const kFolderState = { enabled: true, error: null, folders: [], online: true, picking: false, platform: "linux", worker: kWorker };
const pending = (prefix) => reply(200, { items: [{ id: `${prefix}1`, state: "pending", summary: "Abrir", title: "Borrador" }] });
const kNone = reply(200, { items: [] });

// The company requests in the order they went out, as "METHOD path".
const order = (view) =>
  view.page.evaluate(() => window.__mock.calls.filter((call) => call.command === "workspace_request").map((call) => `${call.args.method} ${call.args.path}`));
// The snapshot's timer reads once more, its read of `path` held.
const heldTick = (path) => steps(hold(path), time(3_000));

// Approve an approval, discard a draft: the decision, while the snapshot's read of its list is held.
const decisions = [
  ["an approval approved", "native-permissions", "np_", ".approve", "approve"],
  ["a draft discarded", "action-drafts", "ad_", ".refuse", "discard"],
].map(([what, list, prefix, button, decision]) => ({
  name: `tasks: ${what} while the snapshot's read of its list is held`,
  paths: { [`/hosted/${list}`]: pending(prefix), [`/hosted/${list}/${prefix}1/decide`]: reply(200, {}) },
  // A new approval opens its list itself; a draft's is opened from the menu.
  before: steps(panel("home", ".home"), click('nav [data-view="approvals"]'), (view) => view.page.locator(`[data-pending="${prefix}1"] ${button}`).waitFor()),
  first: heldTick(`/hosted/${list}`),
  second: click(`[data-pending="${prefix}1"] ${button}`),
  // The older read still lists it; the one after the decision does not.
  answers: { [`/hosted/${list}`]: [pending(prefix), kNone] },
  async check(view) {
    assert.equal(await view.page.locator(`[data-pending="${prefix}1"]`).count(), 0, "the decided item is offered again");
    await click(`[data-pending="${prefix}1"] ${button}`)(view);
    await rest(view.page);
    const calls = await order(view);
    assert.deepEqual(calls.filter((call) => call.endsWith("/decide")), [`POST /hosted/${list}/${prefix}1/decide`]);
    assert.ok(calls.lastIndexOf(`GET /hosted/${list}`) > calls.indexOf(`POST /hosted/${list}/${prefix}1/decide`), "a read of the list after the decision");
  },
}));

// write, the company's answers, the steps before, the older read held, the write, the answers of
// what is held (the n-th held read of a path gets the n-th answer), and what goes out and shows.
runRows("a write taken while an older read of what it changes is held", [
  {
    name: "tasks: a message sent while the snapshot's read of the tasks is held",
    before: panel("chat", "#prompt"),
    first: heldTick("/hosted/tasks"),
    second: sendText("hola"),
    answers: { "/hosted/tasks": [kNone, reply(200, { items: [task(1, "completed", kAnswer)] })] },
    async check(view) {
      const calls = await order(view);
      assert.ok(calls.lastIndexOf("GET /hosted/tasks") > calls.indexOf("POST /hosted/tasks"), "a read of the tasks after the message");
      assert.equal(await text(view, ".messages"), kAnswer);
    },
  },
  ...decisions,
  {
    name: "tasks: a connector authorized again while the snapshot's read of its outcome is held",
    paths: { "/hosted/connectors/correo/connect": reply(200, { link: kMailLink }) },
    before: steps(panel("settings", "#connector-slug"), connect("correo")),
    first: heldTick("/hosted/connectors/connections"),
    second: connect("correo"),
    // The earlier authorization's outcome: the new one is still awaited.
    answers: { "/hosted/connectors/connections": reply(200, { items: [{ slug: "correo", status: "failed" }] }) },
    async check(view) {
      assert.deepEqual(sent(view, "authorize-connector/"), ["authorize-connector/correo_1", "authorize-connector/correo_1"]);
      await dispatch("velkor-collapse-notch", null)(view);
      await rest(view.page);
      await view.flush();
      const shown = view.actions().filter((action) => /^(peek|compact)/.test(action));
      assert.match(shown.at(-1), /^compact/, "busy while the authorization is awaited");
    },
  },
  {
    name: "desktop: started while the panel's read of the identity is held",
    before: hold("/hosted/me"),
    first: panel("desktop", "#desktop-start"),
    second: click("#desktop-start"),
    // The panel's read fails; the start's own read of the identity answers.
    answers: { "/hosted/me": [kFailed, reply(200, kMe)] },
    async check(view) {
      assert.equal(sent(view, "desktop-pair/").length, 1);
      assert.equal(await text(view, "#desktop-status"), kOff);
    },
  },
  {
    name: "desktop: stopped while the panel's read of the identity is held",
    before: steps(dispatch("velkor-desktop-state", desktopState(1, { active: true })), hold("/hosted/me")),
    first: panel("desktop", "#desktop-stop"),
    second: steps(click("#desktop-stop"), dispatch("velkor-desktop-state", desktopState(2))),
    answers: { "/hosted/me": kFailed },
    async check(view) {
      assert.deepEqual(sent(view, "desktop-stop"), ["desktop-stop"]);
      assert.equal((await order(view)).filter((call) => call === `POST /hosted/desktop/sessions/${kSession}/stop`).length, 1);
      assert.equal(await text(view, "#desktop-status"), kOff);
    },
  },
  {
    name: "folders: a folder added while the company's list is being read",
    before: hold("/hosted/desktop/files"),
    first: panel("files", "#folders-add"),
    second: steps(
      click("#folders-add"),
      // Every count the panel shows from here on.
      (view) =>
        view.page.evaluate(() => {
          window.__shown = [];
          new MutationObserver(() => {
            const shown = document.querySelector(".company-folders")?.textContent;
            if (shown && window.__shown.at(-1) !== shown) window.__shown.push(shown);
          }).observe(document, { subtree: true, childList: true, characterData: true });
        }),
      // The app's list once the folder was picked.
      dispatch("velkor-local-folders", kFolderState),
    ),
    answers: { "/hosted/desktop/files": [kFiles(2), kFiles(3)] },
    async check(view) {
      assert.equal(sent(view, "folders-add/").length, 1);
      assert.deepEqual(await view.page.evaluate(() => window.__shown), ["3 carpetas en tu empresa"]);
    },
  },
], shared);

// Signs out, and notes how many calls went out until then.
const end = steps(signOut, async (view) => {
  view.ended = await view.page.evaluate(() => window.__mock.calls.length);
});
// Nothing went to the company and no special address after the sign-out.
async function nothingAfter(view) {
  const after = await view.page.evaluate((from) => window.__mock.calls.slice(from).filter((call) => call.command === "workspace_request").map((call) => `${call.args.method} ${call.args.path}`), view.ended);
  assert.deepEqual(after, [], "company requests after the workspace ended");
  const actions = view.actions();
  assert.deepEqual(actions.slice(actions.indexOf("sign-out") + 1), [], "special addresses after the sign-out");
}

runRows("a write whose answer comes after the workspace ended", [
  {
    name: "tasks: a decision",
    paths: { "/hosted/native-permissions": pending("np_"), "/hosted/native-permissions/np_1/decide": { hold: true } },
    before: (view) => view.page.locator('[data-pending="np_1"] .approve').waitFor(),
    first: click('[data-pending="np_1"] .approve'),
    second: end,
    answers: { "/hosted/native-permissions/np_1/decide": reply(200, {}) },
    check: nothingAfter,
  },
  {
    name: "tasks: a message",
    paths: { "POST /hosted/tasks": { hold: true } },
    before: panel("chat", "#prompt"),
    first: sendText("hola"),
    second: end,
    answers: { "/hosted/tasks": reply(200, {}) },
    async check(view) {
      await nothingAfter(view);
      assert.deepEqual(await feedback(view), []);
    },
  },
  {
    name: "uploads: a file while the conversation is being made",
    paths: { "/hosted/sessions": { hold: true } },
    before: panel("chat", "#prompt"),
    first: attach("informe.txt"),
    second: end,
    answers: { "/hosted/sessions": reply(200, { id: kSession }) },
    async check(view) {
      await nothingAfter(view);
      assert.deepEqual(await feedback(view), []);
    },
  },
  {
    name: "tasks: a connector's authorization",
    paths: { "/hosted/connectors/correo/connect": { hold: true } },
    before: panel("settings", "#connector-slug"),
    first: connect("correo"),
    second: end,
    answers: { "/hosted/connectors/correo/connect": reply(200, { link: kMailLink }) },
    async check(view) {
      await nothingAfter(view);
      assert.deepEqual(await feedback(view), []);
    },
  },
  {
    name: "desktop: a start reading the policy",
    paths: { "/hosted/desktop/policy": { hold: true } },
    before: panel("desktop", "#desktop-start"),
    first: click("#desktop-start"),
    second: end,
    answers: { "/hosted/desktop/policy": reply(200, { enabled: true }) },
    async check(view) {
      await nothingAfter(view);
      assert.deepEqual(await feedback(view), []);
    },
  },
  {
    name: "desktop: a stop",
    paths: { [`/hosted/desktop/sessions/${kSession}/stop`]: { hold: true } },
    before: steps(dispatch("velkor-desktop-state", desktopState(1, { active: true })), (view) => view.page.locator("#stop-desktop").waitFor()),
    first: click("#stop-desktop"),
    second: end,
    answers: { [`/hosted/desktop/sessions/${kSession}/stop`]: reply(200, {}) },
    check: nothingAfter,
  },
], shared);

// The mechanism under the rows above, with what it assumes: a run's work asks the company when it
// is called. A queued run begins once the run under way ended and reads what holds then; a work
// that asked before it was queued brings what held before, which no queue can mend.
test("a run queued behind the one under way begins after it, is shared, and reads what holds when it begins", async () => {
  const view = await openWorkspace(shared);
  try {
    const seen = await view.page.evaluate(async () => {
      const { Generation, InFlight } = await import("/src/workspace/flow.js");
      const hop = async () => {
        for (let i = 0; i < 10; i += 1) await Promise.resolve();
      };
      let company = "antes";
      const begun = [];
      const answers = [];
      // A read: takes what the company holds when it is called, answers when let go.
      const read = () => {
        const now = company;
        begun.push(now);
        return new Promise((done) => answers.push(() => done(now)));
      };
      const flight = new InFlight();
      const writes = new Generation();
      const first = flight.run(read);
      const unwritten = writes.current();
      // The write is answered while the first read is under way.
      company = "después";
      writes.next();
      const queued = flight.runAfter(read);
      const out = {
        shared: flight.runAfter(read) === queued,
        timerShares: flight.run(read) === first,
        latest: flight.underWay() === queued,
        begunWhileUnderWay: begun.length,
        firstCurrent: unwritten(),
      };
      answers.shift()();
      out.first = await first;
      await hop();
      out.begunAfter = begun.length;
      answers.shift()();
      out.queued = await queued;
      // Nothing under way: a queued ask begins at once.
      out.atOnce = flight.runAfter(read) !== null && begun.length === 3;
      answers.shift()();
      // The assumption broken: a work whose read began before the write brings the older answer.
      company = "antes";
      const early = read();
      company = "después";
      const eager = new InFlight().runAfter(() => early);
      answers.shift()();
      out.eager = await eager;
      return out;
    });
    assert.deepEqual(seen, {
      shared: true,
      timerShares: true,
      latest: true,
      begunWhileUnderWay: 1,
      firstCurrent: false,
      first: "antes",
      begunAfter: 2,
      queued: "después",
      atOnce: true,
      eager: "antes",
    });
  } finally {
    await view.close();
  }
});
