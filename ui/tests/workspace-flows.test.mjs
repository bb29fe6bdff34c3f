// Every action of the workspace page that awaits the company or the app, taken twice: the second
// while the first's answer is held. The held answers are then released oldest first and newest
// first; either way only what the newer action decided may go out and show, and an action asked
// for again while under way goes out once.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { useBrowser, waitFor } from "./harness.mjs";
import { answerPath, countBodyReads, kCompany, kMe, kSession, kWorker, openWorkspace, publishUpdate, reply, rest, task } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
// The chat form's send button.
const kSend = ".chat form button:last-of-type";
const kOther = `ss-${"c".repeat(32)}`;
const kFailed = reply(503, { error: "unavailable" });
const kMailLink = "https://connect.velkor.dev/link/correo_1";
const kDiaryLink = "https://connect.velkor.dev/link/agenda_1";
const kStatus = (enabled) => ({ value: { authorization: "authorized", enabled, supported: true } });
const kFiles = (count) => reply(200, { items: Array.from({ length: count }, (_, n) => ({ id: `lf-${String(n).padStart(32, "0")}` })) });
const kFolderState = { enabled: true, error: null, folders: [], online: true, picking: false, platform: "linux", worker: kWorker };
const desktopState = (revision, extra = {}) => ({
  active: false, awaiting: false, company: "Acme", origin: kCompany, revision, session: kSession, worker: kWorker, ...extra,
});

const kBase = {
  "/hosted/native-permissions": reply(200, { items: [] }),
  "/hosted/action-drafts": reply(200, { items: [] }),
  "/hosted/worker-policy": reply(200, { locked: false }),
  "/hosted/connectors/connections": reply(200, { items: [] }),
  "/hosted/sessions": reply(200, { id: kSession }),
  "/hosted/attachments": reply(200, {}),
  "POST /hosted/tasks": reply(200, {}),
  "/hosted/desktop/policy": reply(200, { enabled: true }),
  "/hosted/desktop/pairings": reply(200, { code: "P".repeat(48), expires_at: Date.parse("2027-01-01T00:00:00Z") / 1000 }),
  [`/hosted/desktop/sessions/${kSession}/stop`]: reply(200, {}),
  [`/hosted/desktop/sessions/${kSession}/activity`]: reply(200, {}),
  "/hosted/desktop/files": reply(200, { items: [] }),
  "/hosted/desktop/files/pairings": reply(200, { code: "F".repeat(40) }),
};

// ---- Steps the rows are made of -------------------------------------------------------------

const panel = (name, selector) => async (view) => {
  await view.page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: value } })), name);
  await view.page.locator(selector).waitFor();
};
const hold = (path) => (view) => answerPath(view.page, path, { hold: true });
// A click as the person's: nothing when the control is disabled or gone.
const click = (selector) => (view) => view.page.evaluate((where) => document.querySelector(where)?.click(), selector);
const attach = (name) => (view) => view.page.setInputFiles("#attach", { name, mimeType: "text/plain", buffer: Buffer.from(`contenido de ${name}`) });
const sendText = (text) => async (view) => {
  await view.page.fill("#prompt", text);
  await click(kSend)(view);
};
const connect = (slug) => async (view) => {
  await view.page.fill("#connector-slug", slug);
  await click("#connector-connect")(view);
};
const dispatch = (name, detail) => (view) => view.page.evaluate(([type, value]) => window.dispatchEvent(new CustomEvent(type, { detail: value })), [name, detail]);
const time = (ms) => (view) => view.step(ms);
const steps = (...list) => async (view) => {
  for (const step of list) {
    await step(view);
    await rest(view.page);
  }
};
const signOut = steps(panel("settings", "#sign-out"), click("#sign-out"));

// ---- What the rows check --------------------------------------------------------------------

const requests = (view, method, path) =>
  view.page.evaluate(([how, where]) => window.__mock.calls.filter((call) => call.command === "workspace_request" && call.args.method === how && call.args.path === where).map((call) => JSON.parse(call.args.body ?? "null")), [method, path]);
const sent = (view, prefix) => view.actions().filter((action) => action.startsWith(prefix));
const text = (view, selector) => view.page.evaluate((where) => document.querySelector(where)?.textContent ?? null, selector);
const feedback = (view) => view.page.evaluate(() => window.__feedback);

// The held calls, each by its place among all calls and the key its answer is chosen by: a
// request's path, or the command.
const heldCalls = (page) =>
  page.evaluate(() =>
    window.__mock.held().map((args) => {
      const at = window.__mock.calls.findIndex((call) => call.args === args);
      const call = window.__mock.calls[at];
      return { at, key: call.command === "workspace_request" ? call.args.path : call.command };
    }),
  );
const releaseCall = (page, at, answer) =>
  page.evaluate(([where, value]) => {
    const index = window.__mock.held().indexOf(window.__mock.calls[where].args);
    return window.__mock.release(null, value, index);
  }, [at, answer]);

// Releases every held call, the oldest or the newest first, until none is held. The n-th call of a
// key (in the order they were made) gets the n-th of that key's answers, or its one answer.
async function releaseAll(view, newestFirst, answers) {
  const order = new Map();
  for (let round = 0; round < 20; round += 1) {
    await rest(view.page);
    const held = await heldCalls(view.page);
    if (held.length === 0) return;
    for (const call of [...held].sort((a, b) => a.at - b.at)) {
      if (order.has(call.at)) continue;
      order.set(call.at, { key: call.key, n: [...order.values()].filter((other) => other.key === call.key).length });
    }
    const call = newestFirst ? held.reduce((a, b) => (b.at > a.at ? b : a)) : held.reduce((a, b) => (b.at < a.at ? b : a));
    const choice = answers[call.key];
    assert.ok(choice, `an answer for ${call.key}`);
    const answer = Array.isArray(choice) ? choice[Math.min(order.get(call.at).n, choice.length - 1)] : choice;
    assert.ok(await releaseCall(view.page, call.at, answer));
  }
  throw new Error("calls kept being held");
}

// ---- The table ------------------------------------------------------------------------------

// controller and action, the page's globals and company answers, the steps before, the first
// action, the second while the first is held, the answers for what is held, and the check.
const kRows = [
  {
    name: "tasks: an attachment, then a message, while the conversation is being made",
    paths: { "/hosted/sessions": { hold: true } },
    before: panel("chat", "#prompt"),
    first: attach("informe.txt"),
    second: sendText("hola"),
    answers: { "/hosted/sessions": [reply(200, { id: kSession }), reply(200, { id: kOther })] },
    async check(view) {
      assert.equal((await requests(view, "POST", "/hosted/sessions")).length, 1, "one conversation made");
      assert.deepEqual((await requests(view, "POST", "/hosted/attachments")).map((body) => [body.session_id, body.name]), [[kSession, "informe.txt"]]);
      assert.deepEqual(await requests(view, "POST", "/hosted/tasks"), [{ session_id: kSession, prompt: "hola" }]);
    },
  },
  {
    name: "uploads: two attachments while the conversation is being made",
    paths: { "/hosted/sessions": { hold: true } },
    before: panel("chat", "#prompt"),
    first: attach("uno.txt"),
    second: attach("dos.txt"),
    answers: { "/hosted/sessions": [reply(200, { id: kSession }), reply(200, { id: kOther })] },
    async check(view) {
      assert.equal((await requests(view, "POST", "/hosted/sessions")).length, 1, "one conversation made");
      const attached = (await requests(view, "POST", "/hosted/attachments")).map((body) => [body.session_id, body.name]);
      assert.deepEqual(attached.sort(), [[kSession, "dos.txt"], [kSession, "uno.txt"]]);
    },
  },
  {
    name: "tasks: a message, then an attachment, and the conversation is not made",
    paths: { "/hosted/sessions": { hold: true } },
    before: panel("chat", "#prompt"),
    first: sendText("hola"),
    second: attach("informe.txt"),
    answers: { "/hosted/sessions": kFailed },
    async check(view) {
      assert.equal((await requests(view, "POST", "/hosted/sessions")).length, 1, "one conversation asked for");
      assert.equal((await requests(view, "POST", "/hosted/attachments")).length, 0);
      assert.equal((await requests(view, "POST", "/hosted/tasks")).length, 0);
      assert.deepEqual(await feedback(view), ["attention", "attention"]);
    },
  },
  {
    name: "tasks: a second message while the first is going out",
    paths: { "POST /hosted/tasks": { hold: true } },
    before: panel("chat", "#prompt"),
    first: sendText("hola"),
    second: sendText("otra"),
    answers: { "/hosted/tasks": reply(200, {}) },
    async check(view) {
      assert.deepEqual(await requests(view, "POST", "/hosted/tasks"), [{ session_id: kSession, prompt: "hola" }]);
    },
  },
  {
    name: "tasks: an approval allowed twice",
    paths: {
      "/hosted/native-permissions": reply(200, { items: [{ id: "np_1", state: "pending", summary: "Abrir" }] }),
      "/hosted/native-permissions/np_1/decide": { hold: true },
    },
    before: (view) => view.page.locator('[data-pending="np_1"] .approve').waitFor(),
    first: click('[data-pending="np_1"] .approve'),
    second: click('[data-pending="np_1"] .refuse'),
    answers: { "/hosted/native-permissions/np_1/decide": reply(200, {}) },
    async check(view) {
      assert.deepEqual(await requests(view, "POST", "/hosted/native-permissions/np_1/decide"), [{ decision: "approve" }]);
    },
  },
  {
    name: "tasks: a delivery saved twice",
    script: { workspace_save: { hold: true } },
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "completed", "Informe")] }) },
    before: steps(dispatch("velkor-open-delivery", null), (view) => view.page.locator("#save-delivery").waitFor()),
    first: click("#save-delivery"),
    second: click("#save-delivery"),
    answers: { workspace_save: { value: "saved" } },
    async check(view) {
      assert.equal((await view.calls("workspace_save")).length, 1, "one save dialog");
      assert.equal(await text(view, ".review-status"), "Guardado.");
    },
  },
  ...[["link", reply(200, { link: kMailLink })], ["failure", kFailed]].map(([what, mail]) => ({
    name: `connectors: agenda while correo's ${what} is held`,
    paths: { "/hosted/connectors/correo/connect": { hold: true }, "/hosted/connectors/agenda/connect": { hold: true } },
    before: panel("settings", "#connector-slug"),
    first: connect("correo"),
    second: connect("agenda"),
    answers: { "/hosted/connectors/correo/connect": mail, "/hosted/connectors/agenda/connect": reply(200, { link: kDiaryLink }) },
    async check(view) {
      assert.deepEqual(sent(view, "authorize-connector/"), ["authorize-connector/agenda_1"]);
      await click("#connector-copy")(view);
      assert.equal(await view.page.evaluate(() => window.__copied), kDiaryLink);
      assert.deepEqual(await feedback(view), ["awaiting_oauth"]);
    },
  })),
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
];

async function open(row) {
  const view = await openWorkspace(shared, {
    globals: { __VELKOR_UPDATE_VERSION: 0, ...(row.globals ?? {}) },
    handshake: row.handshake,
    script: row.script,
    paths: { ...kBase, ...(row.paths ?? {}) },
  });
  if (row.wish) {
    await view.page.evaluate((key) => localStorage.setItem(key, "1"), `velkor-notify:${kWorker}`);
    await view.page.reload();
  }
  await waitFor(view.page, () => document.querySelector("#root")?.dataset.phase === "workspace");
  await countBodyReads(view.page);
  await view.page.evaluate(() => {
    window.__feedback = [];
    window.addEventListener("velkor-ui-feedback", (event) => window.__feedback.push(event.detail.kind));
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (value) => void (window.__copied = value) }, configurable: true });
  });
  await rest(view.page);
  await view.flush();
  return view;
}

// Lets queued navigations reach the recorder once the page is still.
async function settleAll(view) {
  await rest(view.page);
  await view.flush();
  await rest(view.page);
}

// A row's two runs go together; four rows run at once, each page with its own clock.
describe("an action awaiting an answer, taken again while it is held", { concurrency: 4 }, () => {
  for (const row of kRows) {
    test(row.name, async () => {
      for (const newestFirst of [false, true]) {
        const name = `${newestFirst ? "newest" : "oldest"} answer first`;
        const view = await open(row);
        try {
          if (row.before) await steps(row.before)(view);
          await steps(row.first)(view);
          await steps(row.second)(view);
          await settleAll(view);
          await releaseAll(view, newestFirst, row.answers);
          await settleAll(view);
          await row.check(view).catch((error) => {
            error.message = `${name}: ${error.message}`;
            throw error;
          });
          assert.deepEqual(await view.errors(), [], name);
        } finally {
          await view.close();
        }
      }
    });
  }
});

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
