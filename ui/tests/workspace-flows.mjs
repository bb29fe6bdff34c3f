// The table of flows that await an answer, shared by the workspace-flows-*.test.mjs files: each row
// takes an action, takes a second while the first's answer is held, then releases the held answers
// oldest first and newest first; either way only what the newer action decided may go out and
// show, and an action asked for again while under way goes out once.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { waitFor } from "./harness.mjs";
import { answerPath, countBodyReads, kCompany, kSession, kWorker, openWorkspace, reply, rest } from "./workspace-support.mjs";

export const kFailed = reply(503, { error: "unavailable" });
// The chat form's send button.
export const kSend = ".chat form button:last-of-type";
export const desktopState = (revision, extra = {}) => ({
  active: false, awaiting: false, company: "Acme", origin: kCompany, revision, session: kSession, worker: kWorker, ...extra,
});

export const kBase = {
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

export const panel = (name, selector) => async (view) => {
  await view.page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: value } })), name);
  await view.page.locator(selector).waitFor();
};
export const hold = (path) => (view) => answerPath(view.page, path, { hold: true });
// A click as the person's: nothing when the control is disabled or gone.
export const click = (selector) => (view) => view.page.evaluate((where) => document.querySelector(where)?.click(), selector);
export const attach = (name) => (view) => view.page.setInputFiles("#attach", { name, mimeType: "text/plain", buffer: Buffer.from(`contenido de ${name}`) });
export const sendText = (text) => async (view) => {
  await view.page.fill("#prompt", text);
  await click(kSend)(view);
};
export const connect = (slug) => async (view) => {
  await view.page.fill("#connector-slug", slug);
  await click("#connector-connect")(view);
};
export const dispatch = (name, detail) => (view) => view.page.evaluate(([type, value]) => window.dispatchEvent(new CustomEvent(type, { detail: value })), [name, detail]);
export const time = (ms) => (view) => view.step(ms);
export const steps = (...list) => async (view) => {
  for (const step of list) {
    await step(view);
    await rest(view.page);
  }
};
export const signOut = steps(panel("settings", "#sign-out"), click("#sign-out"));

// ---- What the rows check --------------------------------------------------------------------

export const requests = (view, method, path) =>
  view.page.evaluate(([how, where]) => window.__mock.calls.filter((call) => call.command === "workspace_request" && call.args.method === how && call.args.path === where).map((call) => JSON.parse(call.args.body ?? "null")), [method, path]);
export const sent = (view, prefix) => view.actions().filter((action) => action.startsWith(prefix));
export const text = (view, selector) => view.page.evaluate((where) => document.querySelector(where)?.textContent ?? null, selector);
export const feedback = (view) => view.page.evaluate(() => window.__feedback);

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


export async function open(shared, row) {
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
  return view;
}

// Lets queued navigations reach the recorder once the page is still.
async function settleAll(view) {
  await rest(view.page);
  await view.flush();
  await rest(view.page);
}

// One test per row, its two runs together; four rows run at once, each page with its own clock.
export function runRows(title, rows, shared) {
  describe(title, { concurrency: 4 }, () => {
    for (const row of rows) {
      test(row.name, async () => {
        for (const newestFirst of [false, true]) {
          const name = `${newestFirst ? "newest" : "oldest"} answer first`;
          const view = await open(shared, row);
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
}
