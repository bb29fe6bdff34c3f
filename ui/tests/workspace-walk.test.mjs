// A seeded random walk over the workspace page: keys typed in its fields, input-method
// compositions and selections near the start of the text interleave with every change the company
// and the app can bring (task snapshots, approvals, drafts, the lock, desktop, update and folder
// states, views opening and closing, answers held, failed or let go in any order). After every step
// the page must show what the person typed, neither lost, doubled nor brought back, with the caret
// and selection on the same characters, keep the focused control focused unless it went away, and
// show no failure or offer beside a state that contradicts it. A ledger follows what goes out: every
// company write comes from one action of the person, once, with the text and connector typed; at
// most one conversation is being made and none once one is known; every command carries exactly
// its table's argument keys; and an answer that is no longer the latest changes nothing. Writes
// and reads: every read a write asks for (the snapshot after a message or a decision) begins after
// the write's answer, a decided item comes back only when a read begun after the decision lists it,
// and the chat shows no snapshot read begun before a write's answer and answered after it. Every
// file of every pick goes out once or is named as refused, and a file that did not go out stays
// named until a pick made after its own pick ended. Company answers sometimes drop a field or
// give it another kind; a desktop pairing names only the company the identity names.
//
// VELKOR_WALK_SEED and VELKOR_WALK_STEPS choose the walk (a long run by hand: many steps, several
// seeds); the seed is printed so that a failing walk can be run again.
import assert from "node:assert/strict";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { pageCommands } from "../tools/command-table.mjs";
import { here, settle, useBrowser, waitFor } from "./harness.mjs";
import {
  answerPath,
  countBodyReads,
  kCompany,
  kMe,
  kSession,
  kWorker,
  openWorkspace,
  publishUpdate,
  reply,
  rest,
  task,
} from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const kSeed = Number(process.env.VELKOR_WALK_SEED ?? 5101);
const kSteps = Number(process.env.VELKOR_WALK_STEPS ?? 400);

const kGoodLink = "https://connect.velkor.dev/link/abc_123";
const kFailedDesktop = "No se pudo iniciar el control del escritorio.";
const kDesktopTexts = { active: "VelkorBot controla tu escritorio.", awaiting: "Esperando tu permiso…", off: "El control del escritorio está apagado." };
const kPanels = ["home", "chat", "files", "settings", "desktop", "connections", "feed", "routines"];
const kViews = ["home", "chat", "approvals", "desktop", "folders", "settings"];
const kUpdatePhases = ["disabled", "idle", "checking", "up-to-date", "available", "downloading", "ready", "installing", "error", "blocked", "manual"];
const kFolderLetters = "abcdef";
// What an input method offers while composing, and the words the person picks.
const kKana = [..."かんじにほ"];
const kWords = ["漢字", "日本", "本", "かな"];
// The reads the page makes on its own (snapshots, panels, polls); every write answers an action.
const kReads = /^\/hosted\/(compatibility|me|tasks|native-permissions|action-drafts|worker-policy|connectors\/connections|desktop\/policy|desktop\/files|desktop\/sessions\/ss-[0-9a-f]{32}\/activity)$/;
// The snapshot's reads: the read a write asks for may wait behind one of them under way.
const kSnapshotReads = new Set(["/hosted/tasks", "/hosted/native-permissions", "/hosted/action-drafts", "/hosted/worker-policy", "/hosted/connectors/connections"]);
// The company a desktop pairing may name: the identity's, as the address carries it.
const kCompanyInAddress = Buffer.from(kMe.company_id).toString("base64url");
const kDecisions = [1, 2, 3, 4].flatMap((n) => [`/hosted/native-permissions/np_${n}/decide`, `/hosted/action-drafts/ad_${n}/decide`]);
const kinds = (value) => (value === null ? "null" : Array.isArray(value) ? "array" : typeof value);
// The chat's messages as a snapshot answer gives them: the tasks the page takes, each as its state
// and text; null for an answer that is no list of tasks.
function messagesOf(body) {
  let answer = null;
  try {
    answer = JSON.parse(body);
  } catch {
    return null;
  }
  if (typeof answer !== "object" || answer === null || !Array.isArray(answer.items)) return null;
  return answer.items
    .filter((task) => typeof task === "object" && task !== null && ["id", "session_id", "worker_id", "state"].every((key) => typeof task[key] === "string") &&
      (task.result === undefined || task.result === null || typeof task.result === "string") && task.worker_id === kWorker)
    .map((task) => `${task.state}|${chatWords(task.state, task.result ?? "")}`);
}
// A task as the chat shows it: its result, with what became of it when it did not finish.
function chatWords(state, result) {
  const ended = { failed: "Esta tarea no se pudo completar.", cancelled: "Esta tarea se canceló." }[state];
  if (ended) return result ? `${ended} ${result}` : ended;
  return result || (state === "completed" ? "Tarea terminada." : "…");
}
// Whether a list answer offers the item as pending.
function lists(body, id) {
  try {
    const items = JSON.parse(body)?.items;
    return Array.isArray(items) && items.some((item) => item?.id === id && item.state === "pending");
  } catch {
    return false;
  }
}
const kCommands = await pageCommands(join(here, "../src/commands.ts"), process.env.VELKOR_UI_NODE_MODULES || resolve(here, "../node_modules"));

// mulberry32: small, fast and the same on every machine.
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  const shuffle = (list) => {
    const items = [...list];
    for (let i = items.length - 1; i > 0; i -= 1) {
      const j = int(i + 1);
      [items[i], items[j]] = [items[j], items[i]];
    }
    return items;
  };
  const subset = (list) => shuffle(list.filter(() => next() < 0.5));
  return { next, int, pick, shuffle, subset, chance: (p) => next() < p };
}

// What the page shows that the walk checks, read in one go.
const look = (page) =>
  page.evaluate((failedText) => {
    const value = (selector) => document.querySelector(selector)?.value ?? null;
    const marked = document.querySelector("[data-walk-focus]");
    const status = document.querySelector("#desktop-status")?.textContent ?? null;
    return {
      phase: document.querySelector("#root").dataset.phase,
      view: document.querySelector("#view")?.dataset.view ?? null,
      prompt: value("#prompt"),
      connector: value("#connector-slug"),
      caret: ["#prompt", "#connector-slug"].map((selector) => {
        const field = document.querySelector(selector);
        return field && document.activeElement === field ? [field.selectionStart, field.selectionEnd, field.value.length] : null;
      }),
      marked: marked ? { connected: marked.isConnected, disabled: marked.disabled === true, focused: document.activeElement === marked, name: marked.dataset.walkFocus } : null,
      desktopStatus: status,
      desktopFailed: status === failedText,
      desktopStop: document.querySelector("#desktop-stop") !== null,
      desktopStart: document.querySelector("#desktop-start") !== null,
      barStop: document.querySelector("#stop-desktop") !== null,
      copyOffered: document.querySelector("#connector-copy") !== null,
      settingsShown: document.querySelector("#connector-slug") !== null,
      recording: document.querySelector('#shortcut-record[aria-pressed="true"]') !== null,
      nothingPending: document.querySelector("#nothing-pending") !== null,
      pendingRows: document.querySelectorAll("[data-pending]").length,
      pendingIds: [...document.querySelectorAll("[data-pending]")].map((row) => row.dataset.pending),
      namedFiles: [...document.querySelectorAll("#upload-problems li")].map((item) => `${item.dataset.reason} ${item.textContent}`),
      messages: document.querySelector(".messages") ? [...document.querySelectorAll(".messages li")].map((item) => `${item.dataset.state}|${item.textContent}`) : null,
      folders: [...document.querySelectorAll("[data-folder]")].map((row) => row.dataset.folder.slice(3, 4)).join(""),
      foldersShown: document.querySelector(".folders") !== null,
      shortcuts: window.__walkShortcuts ?? 0,
    };
  }, kFailedDesktop);

// A text field as the person sees it: its text, the selection while it is focused, the composition
// open in it, and the sent texts the page takes out of its start once that composition ends.
const newField = () => ({ text: "", selection: null, composing: null, waiting: [] });

// The person's own edits and the page's, on the walk's copy of a field.
const fieldEdits = {
  // Typed keys replace the selection, the caret after them.
  type(field, typed) {
    if (typed === "") return;
    const [start, end] = field.selection ?? [field.text.length, field.text.length];
    field.text = field.text.slice(0, start) + typed + field.text.slice(end);
    field.selection = [start + typed.length, start + typed.length];
  },
  // The sent text leaves the start: what was after it keeps its caret and selection.
  cut(field, removed) {
    field.text = field.text.slice(removed.length);
    if (field.selection) field.selection = field.selection.map((place) => Math.max(0, place - removed.length));
  },
  // The text as the page knows it: the waiting cuts made.
  pageText: (field) => field.waiting.reduce((text, removed) => (text.startsWith(removed) ? text.slice(removed.length) : text), field.text),
  // The composition's text becomes `text`, the caret after it.
  compose(field, text) {
    const { start, text: before } = field.composing;
    field.text = field.text.slice(0, start) + text + field.text.slice(start + before.length);
    field.composing = { start, text };
    field.selection = [start + text.length, start + text.length];
  },
  // The composition ended as it reads: the page's cuts that waited for it are made.
  end(field) {
    field.composing = null;
    for (const removed of field.waiting) if (field.text.startsWith(removed)) fieldEdits.cut(field, removed);
    field.waiting = [];
  },
};

async function walk(seed, steps) {
  const rng = random(seed);
  // The page under walk, its input method as the engine drives it (compositions and their commits
  // reach the page as a real one's do), what it must show as the walk knows it, and what goes out.
  // A step may open the page afresh: a fresh page races its first conversation again.
  let view = null;
  let page = null;
  let ime = null;
  let model = null;
  let ledger = null;
  const open = async () => {
    view = await openWorkspace(shared, {
      paths: {
        // A fresh page's first conversation is held half of the time, so that actions meet it.
        "/hosted/sessions": rng.chance(0.5) ? { hold: true } : reply(200, { id: kSession }),
        "POST /hosted/tasks": { hold: true },
        // Uploads are held half of the time, so that picks meet picks still uploading.
        "/hosted/attachments": rng.chance(0.5) ? { hold: true } : reply(200, { id: "at-1" }),
        // A first snapshot with a task, so that an empty chat always comes from an answer.
        "/hosted/tasks": reply(200, { items: [task(9, "running", "En marcha")] }),
        "/hosted/native-permissions": reply(200, { items: [] }),
        "/hosted/action-drafts": reply(200, { items: [] }),
        "/hosted/worker-policy": reply(200, { locked: false }),
        "/hosted/connectors/connections": reply(200, { items: [] }),
        "/hosted/desktop/policy": reply(200, { enabled: true }),
        "/hosted/desktop/pairings": reply(200, { code: "P".repeat(48), expires_at: Date.parse("2027-01-01T00:00:00Z") / 1000 }),
        [`/hosted/desktop/sessions/${kSession}/stop`]: reply(200, {}),
        [`/hosted/desktop/sessions/${kSession}/activity`]: reply(200, {}),
        "/hosted/desktop/files": reply(200, { items: [] }),
        "/hosted/desktop/files/pairings": reply(200, { code: "F".repeat(40) }),
        ...Object.fromEntries(kDecisions.map((path) => [path, reply(200, {})])),
      },
    });
    page = view.page;
    ime = await page.context().newCDPSession(page);
    await waitFor(page, () => document.querySelector("#root")?.dataset.phase === "workspace");
    await countBodyReads(page);
    // A control disabled for a while (a button while its action runs) loses focus in the engine: it
    // went away for that time, and the walk stops following it. So does one that the switcher or the
    // review took the focus from as it opened.
    await page.evaluate(() => {
      new MutationObserver((records) => {
        for (const { target } of records) if (target.disabled && target.dataset.walkFocus) target.removeAttribute("data-walk-focus");
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
      new MutationObserver((records) => {
        const opened = records.some(({ addedNodes }) => [...addedNodes].some((node) => node instanceof Element && node.matches(".switcher, .review")));
        if (opened) document.querySelector("[data-walk-focus]")?.removeAttribute("data-walk-focus");
      }).observe(document, { subtree: true, childList: true });
    });
    // Shortcuts the page stores reach the app as navigations; the walk counts the ones it asked for.
    await page.evaluate(() => {
      const store = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === "velkor-notch.shortcut") window.__walkShortcuts = (window.__walkShortcuts ?? 0) + 1;
        return store.call(this, key, value);
      };
    });
    const sessionAnswer = (await page.evaluate(() => window.__mock.script.workspace_request.table["/hosted/sessions"].hold)) ? "held" : "ok";
    model = {
      fields: { prompt: newField(), connector: newField() },
      // The message out: what the field held when it went.
      sending: null,
      // The last accepted desktop state.
      desktop: { revision: 0, active: false, awaiting: false },
      linkOffered: false,
      // Counts the connects the person asked for; the held ones' counts, oldest first.
      connects: 0,
      connectsHeld: [],
      shortcuts: 0,
      // The native folder list the folders view shows, by letter.
      folders: "",
      // How the company answers a conversation's creation now: "ok", "failed" or "held".
      sessionAnswer,
    };
    // `expected` holds the writes the person's actions asked for, each taken once: `sure` ones (a
    // message, a file) go out as soon as the conversation is known and are `due` from then on;
    // `waiting` ones wait for the conversation.
    // `asked`: the reads that answered writes ask for, each due to begin after `after`, the write's
    // answer's number; `decided`: each decided item's answer number; `writes`: the answer numbers of
    // the writes whose effect the chat or the lists show; `noted`: the writes already counted.
    // `picks`: each pick of files in turn, its files' states (`bad` "refused" or "failed" once
    // known, `done` once its upload ended) and whether a later pick began after it ended.
    ledger = { read: 0, expected: [], picks: [], session: { known: false, making: 0 }, asked: [], decided: new Map(), writes: [], noted: new Set(), actions: 0 };
  };
  // The requests seen, by kind, over every page of the walk; and how often the checks of writes and
  // reads, files and changed answers had something to check.
  const requests = {};
  const covered = {};
  const cover = (what, by = 1) => (covered[what] = (covered[what] ?? 0) + by);

  const expect = (step, what, method, path, body = () => true, { sure = false, due = sure, session = false } = {}) => {
    const waiting = session && !ledger.session.known;
    ledger.expected.push({ step, what, method, path, body, sure, waiting, due: due && !waiting });
  };
  // A conversation's creation answered: what waited for it goes out now, and a message or file
  // that asked for it fails with it.
  const sessionAnswered = (ok) => {
    ledger.session.making = Math.max(0, ledger.session.making - 1);
    if (ok) ledger.session.known = true;
    for (const entry of ledger.expected.filter((entry) => entry.waiting)) {
      if (ok) Object.assign(entry, { waiting: false, due: entry.sure });
      else if (entry.sure) {
        ledger.expected.splice(ledger.expected.indexOf(entry), 1);
        // A file that cannot go out is named as failed.
        if (entry.file) fileEnded(entry.file, "failed");
      }
    }
    if (!ok) model.sending = null;
  };
  const fileEnded = (name, bad) => {
    const file = ledger.picks.flatMap((pick) => pick.files).find((candidate) => candidate.name === name);
    if (!file || file.done) return;
    Object.assign(file, { done: true, bad });
  };
  const log = [];
  const note = (text) => {
    log.push(text);
    if (log.length > 30) log.shift();
  };
  const held = () => page.evaluate(() => window.__mock.held());
  const callCount = (method, path) =>
    page.evaluate(([how, where]) => window.__mock.calls.filter((call) => call.args.method === how && (where instanceof RegExp ? where.test(call.args.path) : call.args.path === where)).length, [method, path]);
  const click = (selector) => page.evaluate((where) => {
    const target = document.querySelector(where);
    if (!target || target.disabled) return false;
    target.click();
    return true;
  }, selector);
  const dispatch = (name, detail) => page.evaluate(([type, value]) => window.dispatchEvent(value === null ? new Event(type) : new CustomEvent(type, { detail: value })), [name, detail ?? null]);
  const present = () => page.evaluate((map) => Object.entries(map).filter(([, selector]) => document.querySelector(selector)).map(([name]) => name), fieldOf);
  const focusedField = () => page.evaluate(() => ({ prompt: "prompt", "connector-slug": "connector" })[document.activeElement?.id] ?? null);

  // ---- What the company answers ----------------------------------------------------------------
  // Never an empty list: an empty chat comes only from an answer whose tasks the page all refuses.
  const some = (list) => {
    const picked = rng.subset(list);
    return picked.length > 0 ? picked : [rng.pick(list)];
  };
  const tasksAnswer = () => reply(200, { items: some([1, 2, 3, 4]).map((n) => task(n, rng.pick(["queued", "running", "completed", "failed"]), rng.chance(0.5) ? `Resultado ${n}` : "")) });
  const pendingAnswer = (prefix) => reply(200, { items: rng.subset([1, 2, 3, 4]).map((n) => ({ id: `${prefix}${n}`, state: "pending", summary: `Permiso ${n}`, title: `Borrador ${n}` })) });
  const kFailure = reply(503, { error: "unavailable" });
  // Now and then an answer drops one of its fields or gives it another kind, often inside one of
  // its list's items.
  const kOtherKinds = [42, null, true, [], {}, "texto"];
  const mangle = (answer, field = null) => {
    const body = JSON.parse(Buffer.from(answer.value.bytes).toString() || "null");
    if (typeof body !== "object" || body === null) return answer;
    const target = !field && Array.isArray(body.items) && body.items.length > 0 && rng.chance(0.6) ? rng.pick(body.items) : body;
    const keys = Object.keys(target);
    if (keys.length === 0) return answer;
    const key = field ?? rng.pick(keys);
    cover("answers with a field dropped or of another kind");
    if (rng.chance(0.4)) delete target[key];
    else target[key] = rng.pick(kOtherKinds.filter((value) => kinds(value) !== kinds(target[key])));
    return reply(answer.value.status, body);
  };
  const kMangled = ["/hosted/tasks", "/hosted/native-permissions", "/hosted/action-drafts", "/hosted/worker-policy", "/hosted/desktop/policy", "/hosted/desktop/pairings", "/hosted/me", "/hosted/desktop/files", "/hosted/connectors/connections"];
  const modes = {
    "/hosted/tasks": () => tasksAnswer(),
    "/hosted/native-permissions": () => pendingAnswer("np_"),
    "/hosted/action-drafts": () => pendingAnswer("ad_"),
    "/hosted/worker-policy": () => reply(200, { locked: rng.chance(0.3) }),
    "/hosted/sessions": () => reply(200, { id: kSession }),
    "/hosted/desktop/policy": () => reply(200, { enabled: rng.chance(0.8) }),
    "/hosted/desktop/pairings": () => reply(200, { code: "P".repeat(48), expires_at: Date.parse("2027-01-01T00:00:00Z") / 1000 }),
    "/hosted/me": () => reply(200, kMe),
    "/hosted/desktop/files": () => reply(200, { items: [] }),
    "/hosted/attachments": () => reply(200, { id: "at-1" }),
    // The outcome of the authorization awaited (the name in the field when it was asked for).
    "/hosted/connectors/connections": () => reply(200, { items: [{ slug: model.fields.connector.text, status: rng.pick(["pending", "connected", "failed"]) }] }),
    ...Object.fromEntries(kDecisions.map((path) => [path, () => reply(200, {})])),
  };
  for (const path of kMangled) {
    const make = modes[path];
    modes[path] = () => (rng.chance(0.15) ? mangle(make()) : make());
  }
  const linkAnswers = [
    ["good", () => reply(200, { link: kGoodLink })],
    ["no link", () => reply(200, {})],
    ["http", () => reply(200, { link: "http://connect.velkor.dev/link/abc_123" })],
    ["failed", () => kFailure],
  ];
  const isConnect = (call) => /^\/hosted\/connectors\/[^/]+\/connect$/.test(call.path);
  // The answer a held call gets when the walk lets it go, and what the walk learns from it.
  const settleHeld = (call, calls) => {
    if (call.method === "POST" && call.path === "/hosted/tasks") {
      assert.equal(JSON.parse(call.body).prompt, model.sending?.trim(), "the message sent is what the field held");
      const ok = rng.chance(0.7);
      return [ok ? reply(200, { id: `tk-${"9".repeat(32)}` }) : kFailure, () => {
        // Only what went out leaves the prompt, with the blanks after it; while a composition is
        // open the page waits for its end.
        const field = model.fields.prompt;
        const text = fieldEdits.pageText(field);
        if (ok && model.sending !== null && text.startsWith(model.sending)) {
          const removed = text.slice(0, text.length - text.slice(model.sending.length).trimStart().length);
          if (field.composing) field.waiting.push(removed);
          else fieldEdits.cut(field, removed);
        }
        model.sending = null;
      }];
    }
    if (isConnect(call)) {
      // Only the latest connect's answer changes the offer.
      const count = model.connectsHeld.splice(calls.filter(isConnect).indexOf(call), 1)[0];
      const [kind, answer] = rng.pick(linkAnswers);
      return [answer(), () => {
        if (count === model.connects) model.linkOffered = kind === "good";
      }];
    }
    const mode = modes[call.path];
    const ok = mode && rng.chance(0.5);
    return [ok ? mode() : kFailure, () => {
      if (call.method === "POST" && call.path === "/hosted/sessions") sessionAnswered(ok);
    }];
  };
  const release = async (index, calls) => {
    const [answer, learn] = settleHeld(calls[index], calls);
    assert.ok(await view.release("workspace_request", answer, index));
    learn();
    return answer;
  };

  // The app's desktop state: newer than the last (by one or two), or a stale one it ignores.
  const pushDesktop = async () => {
    const { revision } = model.desktop;
    const kind = rng.pick(["active", "awaiting", "off", "off", "stale"]);
    const next = kind === "stale" ? Math.max(1, revision) : revision + 1 + rng.int(2);
    const state = { active: kind === "active", awaiting: kind === "awaiting", company: "Acme", origin: kCompany, revision: next, session: kSession, worker: kWorker };
    await dispatch("velkor-desktop-state", state);
    if (next > revision) model.desktop = { revision: next, active: state.active, awaiting: state.awaiting };
    return `desktop ${kind} r${next}`;
  };
  const folderDetail = (letters) => ({
    enabled: true, error: rng.chance(0.2) ? "No se pudo leer la carpeta." : null, online: true, picking: rng.chance(0.1), platform: rng.pick(["linux", "macos"]),
    worker: kWorker, folders: letters.map((letter) => ({ id: `lf-${letter.repeat(32)}`, name: `Carpeta ${letter}`, state: rng.pick(["ready", "permission", "missing"]) })),
  });

  // ---- The person's input method ---------------------------------------------------------------
  const composingField = () => Object.keys(model.fields).find((name) => model.fields[name].composing) ?? null;
  // Picks a word for the open composition, as the person does before a click or a key elsewhere.
  const commit = async () => {
    const name = composingField();
    if (!name) return "";
    const word = rng.pick(kWords);
    await ime.send("Input.insertText", { text: word });
    fieldEdits.compose(model.fields[name], word);
    fieldEdits.end(model.fields[name]);
    await rest(page);
    return `${name} committed ${word}, `;
  };

  // Writes that the person's clicks ask for, by the clicked control.
  const writesOf = {
    "#desktop-stop": () => ({ what: "stop", method: "POST", path: `/hosted/desktop/sessions/${kSession}/stop` }),
    "#stop-desktop": () => ({ what: "stop", method: "POST", path: `/hosted/desktop/sessions/${kSession}/stop` }),
    "#folders-add": () => ({ what: "folder pairing", method: "POST", path: "/hosted/desktop/files/pairings" }),
  };
  // Clicks a control, with the writes it asks for expected.
  const clickAsking = async (step, target) => {
    const row = await page.evaluate((where) => {
      const control = document.querySelector(where);
      const id = control?.closest("[data-pending]")?.dataset.pending;
      return id ? { id, approve: control.classList.contains("approve") } : null;
    }, target);
    // A decision on an item while one on it is under way (its answer, or the read after it, waits)
    // shares that one.
    const busyWith = (await held()).some((call) => (row && call.path.endsWith(`/${row.id}/decide`)) || (call.method === "GET" && kSnapshotReads.has(call.path)));
    if (!(await click(target))) return false;
    if (target === "#desktop-start") {
      expect(step, "desktop pairing", "POST", "/hosted/desktop/pairings", (body) => body.session_id === kSession, { session: true });
    } else if (row) {
      const drafts = row.id.startsWith("ad_");
      const decision = row.approve ? "approve" : drafts ? "discard" : "deny";
      expect(step, "decision", "POST", `/hosted/${drafts ? "action-drafts" : "native-permissions"}/${row.id}/decide`, (body) => body.decision === decision, { due: !busyWith });
    } else if (writesOf[target]) {
      const { what, method, path } = writesOf[target]();
      expect(step, what, method, path);
    }
    return true;
  };

  // Now and then the snapshot's next read of the tasks or a list is held, and its timer comes, so
  // that a write's answer meets it under way.
  const snapshotUnderWay = async () => {
    if (!rng.chance(0.4)) return;
    await answerPath(page, rng.pick(["/hosted/tasks", "/hosted/native-permissions", "/hosted/action-drafts"]), { hold: true });
    await view.step(3_000);
    await rest(page);
  };

  // ---- The steps -------------------------------------------------------------------------------
  const fieldOf = { prompt: "#prompt", connector: "#connector-slug" };
  const actions = [
    // Keys typed in the focused field (the walk focuses one first when none is).
    [14, "type", async () => {
      const committed = await commit();
      const field = await fieldToTypeIn();
      if (!field) return `${committed}no field`;
      // The connector field takes a name (a space would stop the request before it goes); the
      // prompt gets words, and often the start of what was sent again, which the page must not
      // take for the sent text.
      // Settings recording a shortcut takes the first key (refused: it has no modifier).
      const recording = (await look(page)).recording;
      const letters = [..."abcdefghij", field === "prompt" ? " " : "-"];
      const again = field === "prompt" && model.sending !== null && !recording && rng.chance(0.4);
      const sent = [...model.sending?.trim() ?? ""];
      const text = again
        ? `${rng.pick(["", " "])}${sent.slice(0, 1 + rng.int(sent.length)).join("")}${rng.pick(["", " ", ", claro"])}`
        : Array.from({ length: 1 + rng.int(3) }, () => (field === "prompt" && !recording && rng.chance(0.1) ? rng.pick(["😀", "sí", "ñ"]) : rng.pick(letters))).join("");
      await typeKeys(field, text, recording);
      return `${committed}${field} +${JSON.stringify(text)}${recording ? " (first key recorded)" : ""}`;
    }],
    // An input method composes in the focused field: it starts, grows, and the person picks a word.
    [7, "compose", async () => {
      const name = composingField() ?? (await fieldToTypeIn());
      if (!name) return "no field";
      const field = model.fields[name];
      if (field.composing && rng.chance(0.35)) return (await commit()).replace(/, $/, "");
      const text = field.composing && rng.chance(0.7) ? field.composing.text + rng.pick(kKana) : Array.from({ length: 1 + rng.int(2) }, () => rng.pick(kKana)).join("");
      if (!field.composing) {
        const [start, end] = field.selection ?? [field.text.length, field.text.length];
        field.text = field.text.slice(0, start) + field.text.slice(end);
        field.composing = { start, text: "" };
      }
      await ime.send("Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length });
      fieldEdits.compose(field, text);
      return `${name} composing ${text}`;
    }],
    // The caret or a selection put near the start of the text, where the sent text leaves.
    [4, "select near the start", async () => {
      const committed = await commit();
      const name = await fieldToTypeIn();
      if (!name) return `${committed}no field`;
      const field = model.fields[name];
      // A place inside an emoji's pair of code units is not one the caret can take.
      const whole = (place) => (/[\udc00-\udfff]/.test(field.text[place] ?? "") ? place - 1 : place);
      const start = whole(rng.int(Math.min(field.text.length, 8) + 1));
      const end = whole(start + rng.int(Math.min(field.text.length - start, 4) + 1));
      const direction = rng.pick(["forward", "backward"]);
      await page.evaluate(([selector, from, to, how]) => document.querySelector(selector).setSelectionRange(from, to, how), [fieldOf[name], start, end, direction]);
      field.selection = [start, end];
      return `${committed}${name} [${start}, ${end}]`;
    }],
    [4, "focus a field", async () => {
      const committed = await commit();
      const shown = await present();
      if (shown.length === 0) return `${committed}no field`;
      const field = rng.pick(shown);
      await focusField(field);
      return `${committed}${field}`;
    }],
    // A focus moved elsewhere ends an open composition as the engine does.
    [5, "focus a control", async () => {
      // A list item's control most of the time: those are the ones a refresh moves.
      const name = await page.evaluate(([index, inList]) => {
        const rows = [...document.querySelectorAll("[data-folder] button, [data-pending] button")];
        const all = inList && rows.length > 0 ? rows : [...document.querySelectorAll("#root button, #root select")].filter((element) => !element.disabled && element.id !== "sign-out");
        if (all.length === 0) return null;
        const element = all[index % all.length];
        document.querySelector("[data-walk-focus]")?.removeAttribute("data-walk-focus");
        element.focus();
        const row = element.closest("[data-folder], [data-pending]");
        element.dataset.walkFocus = `${row ? `${row.dataset.folder ?? row.dataset.pending} ` : ""}${element.id || element.textContent}`;
        return element.dataset.walkFocus;
      }, [rng.int(1000), rng.chance(0.6)]);
      return name ?? "none";
    }],
    // Brings a list up (the folders, or the approvals) and focuses a control in one of its rows.
    [3, "focus in a list", async () => {
      if (rng.chance(0.5)) {
        await dispatch("velkor-open-panel", { panel: "files" });
        await rest(page);
        const letters = rng.shuffle([...kFolderLetters]).slice(0, 2 + rng.int(3));
        await dispatch("velkor-local-folders", folderDetail(letters));
        model.folders = letters.join("");
      } else {
        await answerPath(page, "/hosted/native-permissions", reply(200, { items: rng.shuffle([1, 2, 3, 4]).slice(0, 2 + rng.int(3)).map((n) => ({ id: `np_${n}`, state: "pending", summary: `Permiso ${n}` })) }));
        await view.step(3_000);
        await click('nav [data-view="approvals"]');
      }
      await rest(page);
      const name = await page.evaluate((index) => {
        const rows = [...document.querySelectorAll("[data-folder] button, [data-pending] button")];
        if (rows.length === 0) return null;
        const element = rows[index % rows.length];
        document.querySelector("[data-walk-focus]")?.removeAttribute("data-walk-focus");
        element.focus();
        const row = element.closest("[data-folder], [data-pending]");
        element.dataset.walkFocus = `${row.dataset.folder ?? row.dataset.pending} ${element.textContent}`;
        return element.dataset.walkFocus;
      }, rng.int(1000));
      return name ?? "no rows";
    }],
    // Opens the desktop view and starts control, its reads answered, failed or held.
    [3, "start desktop control", async (step) => {
      const committed = await commit();
      await dispatch("velkor-open-panel", { panel: "desktop" });
      await rest(page);
      for (const path of ["/hosted/desktop/policy", "/hosted/desktop/pairings"]) {
        const kind = rng.pick(["ok", "failed", "held"]);
        await answerPath(page, path, kind === "ok" ? modes[path]() : kind === "failed" ? kFailure : { hold: true });
      }
      // The identity the start reads, now and then without its company id or with one of another kind.
      await answerPath(page, "/hosted/me", rng.chance(0.3) ? mangle(reply(200, kMe), rng.pick(["company_id", "subject_id"])) : reply(200, kMe));
      if (!(await clickAsking(step, "#desktop-start"))) return `${committed}no start`;
      // A state from the app may come while the start waits on the company, before its answer.
      await rest(page);
      await account(step);
      const calls = await held();
      const waiting = calls.findIndex((call) => call.path === "/hosted/desktop/policy" || call.path === "/hosted/desktop/pairings");
      if (waiting < 0) return `${committed}started`;
      const state = rng.chance(0.7) ? await pushDesktop() : "no state";
      const answer = await release(waiting, calls);
      return `${committed}started, ${state}, then ${answer.value.status}`;
    }],
    // One to three files, some empty: each goes out once, or is named as refused.
    [3, "attach files", async (step) => {
      const committed = await commit();
      // The person opens the chat to pick files, most of the time.
      if (rng.chance(0.7)) {
        await dispatch("velkor-open-panel", { panel: "chat" });
        await rest(page);
      }
      if ((await page.locator("#attach").count()) === 0) return `${committed}no chat`;
      // Now and then the uploads from here on are held, so that a later pick meets this one.
      if (rng.chance(0.5)) await answerPath(page, "/hosted/attachments", { hold: true });
      // A locked workspace takes no file.
      const locked = (await page.locator("#locked").count()) > 0;
      // Often the person picks again at once, while the first pick may still upload.
      const picked = [];
      for (let round = 0; round === 0 || (round === 1 && rng.chance(0.5)); round += 1) {
        // What the page has done so far (a pick's uploads may have ended) is in the ledger.
        if (round > 0) await account(step);
        const files = Array.from({ length: 1 + rng.int(3) }, (_, n) => ({ name: `archivo-${step}-${round}-${n}.txt`, empty: rng.chance(0.3) }));
        cover("files picked", files.length);
        cover("…of them empty", files.filter((file) => file.empty).length);
        if (!locked) {
          // This pick clears what the picks that have ended named; those still uploading keep theirs.
          for (const pick of ledger.picks) if (pick.files.every((file) => file.done)) pick.cleared = true;
          ledger.picks = ledger.picks.filter((pick) => !pick.cleared);
          if (ledger.picks.length > 0) cover("picks made while an earlier one uploads");
          ledger.picks.push({ step, files: files.map(({ name, empty }) => ({ name, bad: empty ? "refused" : null, done: empty })), cleared: false });
          for (const file of files.filter((file) => !file.empty)) {
            expect(step, "attachment", "POST", "/hosted/attachments", (body) => body.session_id === kSession && body.name === file.name, { sure: true, session: true });
            ledger.expected.at(-1).file = file.name;
          }
        }
        // Picked as the file chooser hands them over (no wait on the special addresses in flight).
        await page.evaluate((picks) => {
          const input = document.querySelector("#attach");
          const chosen = new DataTransfer();
          for (const { name, empty } of picks) chosen.items.add(new File(empty ? [] : [`contenido de ${name}`], name, { type: "text/plain" }));
          input.files = chosen.files;
          input.dispatchEvent(new Event("change", { bubbles: true }));
        }, files);
        await rest(page);
        picked.push(files.map((file) => (file.empty ? "empty" : "file")).join(" "));
      }
      return `${committed}attached ${picked.join(", then ")}`;
    }],
    // The person opens the approvals and approves or refuses one of them.
    [4, "decide", async (step) => {
      const committed = await commit();
      await snapshotUnderWay();
      if ((await page.locator("[data-pending]").count()) === 0) {
        await dispatch("velkor-open-panel", { panel: "home" });
        await rest(page);
        await click('nav [data-view="approvals"]');
        await rest(page);
      }
      const ids = await page.evaluate(() => [...document.querySelectorAll("[data-pending]")].map((row) => row.dataset.pending));
      if (ids.length === 0) return `${committed}nothing pending`;
      const target = `[data-pending="${rng.pick(ids)}"] ${rng.pick([".approve", ".refuse"])}`;
      return `${committed}${target} ${(await clickAsking(step, target)) ? "clicked" : "absent"}`;
    }],
    // The person goes to the chat to send what the prompt holds.
    [4, "send", async (step) => {
      const committed = await commit();
      if (rng.chance(0.7)) {
        await dispatch("velkor-open-panel", { panel: "chat" });
        await rest(page);
      }
      await snapshotUnderWay();
      const written = model.fields.prompt.text;
      if (!(await click(".chat form button:last-child"))) return `${committed}no send`;
      if (written.trim() === "") return `${committed}nothing to send`;
      // The post goes once the conversation is known (its own answer may be held).
      model.sending = written;
      expect(step, "message", "POST", "/hosted/tasks", (body) => body.session_id === kSession && body.prompt === written.trim(), { sure: true, session: true });
      return `${committed}sending ${JSON.stringify(written)}`;
    }],
    // The person goes to the settings, often writes an app's name, and connects it.
    [4, "connect", async (step) => {
      const committed = await commit();
      if (rng.chance(0.7)) {
        await dispatch("velkor-open-panel", { panel: "settings" });
        await rest(page);
      }
      if ((await present()).includes("connector") && rng.chance(0.5)) {
        await focusField("connector");
        const field = model.fields.connector;
        await page.evaluate(() => document.querySelector("#connector-slug").select());
        field.selection = [0, field.text.length];
        await typeKeys("connector", rng.pick(["correo", "agenda", "drive"]), (await look(page)).recording);
        await rest(page);
      }
      const [kind, answer] = rng.pick([...linkAnswers, ["held", () => ({ hold: true })]]);
      const slug = model.fields.connector.text;
      const path = `/hosted/connectors/${slug}/connect`;
      await answerPath(page, path, answer());
      const before = await callCount("POST", path);
      expect(step, "connect", "POST", path);
      if (!(await click("#connector-connect"))) {
        ledger.expected.pop();
        return `${committed}no connect`;
      }
      model.connects += 1;
      await rest(page);
      const went = (await callCount("POST", path)) > before;
      if (!went) model.linkOffered = false;
      else if (kind === "held") model.connectsHeld.push(model.connects);
      else model.linkOffered = kind === "good";
      return `${committed}connect ${JSON.stringify(slug)} ${went ? kind : "refused"}`;
    }],
    [2, "record a shortcut", async () => {
      const committed = await commit();
      return `${committed}${(await click("#shortcut-record")) ? "record" : "no settings"}`;
    }],
    [2, "press a shortcut", async () => {
      const committed = await commit();
      const recording = (await look(page)).recording;
      const letter = rng.pick(["J", "K", "L", "M"]);
      await page.keyboard.press(`Control+Shift+Key${letter}`);
      if (recording) model.shortcuts += 1;
      return `${committed}Ctrl+Shift+${letter}${recording ? " recorded" : ""}`;
    }],
    [1, "escape", async (step) => {
      const committed = await commit();
      // Escape while desktop control acts on its own view stops it.
      expect(step, "stop", "POST", `/hosted/desktop/sessions/${kSession}/stop`);
      await page.keyboard.press("Escape");
      return `${committed}Escape`;
    }],
    [6, "click", async (step) => {
      const committed = await commit();
      const target = rng.pick([
        "#update-now", "#update-later", "#open-latest", "#open-approvals", "[data-pending] .approve", "[data-pending] .refuse",
        "[data-folder] .remove", "#folders-add", "#desktop-start", "#desktop-stop", "#stop-desktop", "#connector-copy",
        "#shortcut-reset", "#fold", "#handle", "#close-review", "#save-delivery", ".switcher button",
        ...kViews.map((name) => `nav [data-view="${name}"]`),
      ]);
      return `${committed}${target} ${(await clickAsking(step, target)) ? "clicked" : "absent"}`;
    }],
    [5, "open a panel", async () => {
      const name = rng.pick(kPanels);
      await dispatch("velkor-open-panel", { panel: name });
      return name;
    }],
    [2, "ask", async () => {
      const ask = rng.pick(["", "resume el informe"]);
      await dispatch("velkor-open-panel", { ask });
      await rest(page);
      // Only an empty prompt takes the text, the caret after it.
      const field = model.fields.prompt;
      if (fieldEdits.pageText(field) === "" && ask !== "") {
        field.text = ask;
        if (field.selection) field.selection = [ask.length, ask.length];
      }
      return `ask ${JSON.stringify(ask)}`;
    }],
    [3, "notch event", async () => {
      const name = rng.pick(["velkor-open-chat", "velkor-collapse-notch", "velkor-open-switcher", "velkor-open-desktop", "velkor-open-notifications", "velkor-open-delivery"]);
      await dispatch(name);
      return name;
    }],
    [6, "time", async () => {
      const ms = rng.pick([500, 1_600, 3_000, 5_200, 10_000, 30_000]);
      await view.step(ms);
      return `${ms} ms`;
    }],
    [6, "company answer", async () => {
      // The decisions' answers, one path per item, count as one kind of answer.
      const kind_ = rng.pick([...Object.keys(modes).filter((path) => !kDecisions.includes(path)), "decision"]);
      const path = kind_ === "decision" ? rng.pick(kDecisions) : kind_;
      const kind = rng.pick(["ok", "ok", "failed", "held"]);
      await answerPath(page, path, kind === "ok" ? modes[path]() : kind === "failed" ? kFailure : { hold: true });
      if (path === "/hosted/sessions") model.sessionAnswer = kind;
      return `${path} ${kind}`;
    }],
    [6, "let a held answer go", async () => {
      const calls = await held();
      if (calls.length === 0) return "none held";
      // Any of them, a write more often than a read: the answers land in every order.
      const writes = calls.map((call, at) => (call.method === "POST" ? at : -1)).filter((at) => at >= 0);
      const index = writes.length > 0 && rng.chance(0.6) ? rng.pick(writes) : rng.int(calls.length);
      const answer = await release(index, calls);
      return `${calls[index].method} ${calls[index].path} → ${JSON.parse(Buffer.from(answer.value.bytes).toString() || "null")?.error ?? answer.value.status}`;
    }],
    [4, "desktop state", () => pushDesktop()],
    [3, "update state", async () => {
      const phase = rng.pick(kUpdatePhases);
      await publishUpdate(page, { code: phase === "error" ? rng.pick(["network", "signature"]) : null, current_version: "0.1.21", notes: null, percent: phase === "downloading" ? rng.int(101) : null, phase, version: "0.2.0" });
      return phase;
    }],
    [4, "folder state", async () => {
      // The same folders in another order half of the time, else another set.
      const letters = rng.chance(0.5) ? rng.subset([...kFolderLetters]) : rng.shuffle([...model.folders]);
      const detail = folderDetail(letters);
      // Only the folders view follows the native list.
      const listening = (await look(page)).view === "folders";
      await dispatch("velkor-local-folders", detail);
      if (listening) model.folders = letters.join("");
      return `folders ${model.folders}`;
    }],
  ];
  // Keys typed in the focused field; settings recording a shortcut takes the first one.
  async function typeKeys(field, text, recording) {
    await page.keyboard.type(text);
    fieldEdits.type(model.fields[field], recording ? [...text].slice(1).join("") : text);
  }

  // The focused field; without one, the person focuses one, opening the chat or the settings
  // when none is on screen.
  async function fieldToTypeIn() {
    const focused = await focusedField();
    if (focused) return focused;
    let shown = await present();
    if (shown.length === 0) {
      await dispatch("velkor-open-panel", { panel: rng.pick(["chat", "settings"]) });
      await rest(page);
      shown = await present();
      if (shown.length === 0) return null;
    }
    const field = rng.pick(shown);
    await focusField(field);
    return field;
  }

  // Focuses a field with its caret at the end, as a click after the text leaves it.
  async function focusField(field) {
    await page.evaluate((selector) => {
      const element = document.querySelector(selector);
      document.querySelector("[data-walk-focus]")?.removeAttribute("data-walk-focus");
      element.focus();
      element.setSelectionRange(element.value.length, element.value.length);
      element.dataset.walkFocus = selector;
    }, fieldOf[field]);
    const model_ = model.fields[field];
    model_.selection = [model_.text.length, model_.text.length];
  }

  // Reads what went out since the last look and holds it to the ledger.
  async function account(step, where = `seed ${seed}, step ${step}`) {
    const calls = await page.evaluate((from) => window.__mock.calls.slice(from), ledger.read);
    ledger.read += calls.length;
    for (const { command, args } of calls) {
      assert.ok(command in kCommands, `the page called ${command}, which no table row has, ${where}`);
      assert.deepEqual(Object.keys(args).sort(), [...kCommands[command]].sort(), `${command} carries its table's argument keys, ${where}`);
      if (command !== "workspace_request") continue;
      const { method, path } = args;
      const kind = `${method} ${path.replace(/\/(np|ad)_\d+\//, "/{id}/").replace(/\/connectors\/[^/]*\//, "/connectors/{slug}/").replace(/ss-[0-9a-f]{32}/, "{session}")}`;
      requests[kind] = (requests[kind] ?? 0) + 1;
      if (method === "GET") {
        assert.match(path, kReads, `a read the page makes on its own, ${where}`);
        continue;
      }
      if (path === "/hosted/sessions") {
        assert.ok(!ledger.session.known, `a conversation is made though one is known, ${where}`);
        assert.equal(ledger.session.making, 0, `a second conversation is made while one is being made, ${where}`);
        assert.ok(ledger.expected.some((entry) => entry.waiting), `a conversation made for no action of the person, ${where}`);
        ledger.session.making += 1;
        if (model.sessionAnswer !== "held") sessionAnswered(model.sessionAnswer === "ok");
        continue;
      }
      const body = JSON.parse(args.body ?? "null");
      // A write waiting for the conversation may go without a creation of its own when the page
      // learnt the conversation from a task.
      const at = ledger.expected.findIndex((entry) => entry.method === method && entry.path === path && entry.body(body));
      assert.ok(at >= 0, `${method} ${path} ${args.body} went out for no action of the person, or once more; expected: ${ledger.expected.map((entry) => `${entry.step} ${entry.what}`).join(", ")}; ${where}`);
      ledger.expected.splice(at, 1);
    }
    // A write after another of the same path waits for it (the files of a pick go one by one).
    const heldPaths = new Set((await held()).map((call) => call.path));
    for (const entry of ledger.expected) assert.ok(!entry.due || heldPaths.has(entry.path), `the ${entry.what} asked for at step ${entry.step} never went out, ${where}`);
    // The writes answered so far, and the reads begun after them.
    const summary = await page.evaluate((listed) =>
      window.__mock.calls.map((call, at) => {
        const { since, answered, answer } = window.__mock.marks[at];
        const value = answer?.value;
        const { method, path } = call.args ?? {};
        const body = method === "GET" && listed.includes(path) && value?.bytes ? new TextDecoder().decode(new Uint8Array(value.bytes)) : null;
        const file = method === "POST" && path === "/hosted/attachments" ? JSON.parse(call.args.body).name : null;
        return { at, request: call.command === "workspace_request", method, path, since, answered, status: value?.status ?? null, body, file };
      }), ["/hosted/tasks", "/hosted/native-permissions", "/hosted/action-drafts"]);
    for (const call of summary) {
      if (!call.request || call.method !== "POST" || call.answered === null || ledger.noted.has(call.at)) continue;
      const ok = call.status >= 200 && call.status < 300;
      const decided = /\/((np|ad)_\d+)\/decide$/.exec(call.path);
      // A message that went out, and a decision however answered, ask for the snapshot again.
      if (!(decided || (call.path === "/hosted/tasks" && ok))) continue;
      ledger.noted.add(call.at);
      ledger.asked.push({ after: call.answered, what: `${call.method} ${call.path}` });
      cover("writes answered that ask for the snapshot");
      const underWay = summary.some((read) => read.request && read.method === "GET" && kSnapshotReads.has(read.path) && read.since < call.answered && (read.answered === null || read.answered > call.answered));
      if (underWay) cover("…with a snapshot read under way at their answer");
      if (decided && ok) cover("decisions taken");
      if (ok) ledger.writes.push(call.answered);
      if (decided && ok) ledger.decided.set(decided[1], call.answered);
    }
    // A file's upload ended with its answer.
    for (const call of summary) {
      if (call.file === null || call.answered === null) continue;
      fileEnded(call.file, call.status >= 200 && call.status < 300 ? null : "failed");
    }
    ledger.asked = ledger.asked.filter((entry) => !summary.some((call) => call.request && call.method === "GET" && call.path === "/hosted/tasks" && call.since >= entry.after));
    // Every desktop pairing names the identity's company and worker.
    const actions = view.actions();
    for (const action of actions.slice(ledger.actions)) {
      if (!action.startsWith("desktop-pair/")) continue;
      cover("desktop pairings");
      const [, , company, worker] = action.split("/");
      assert.deepEqual([company, worker], [kCompanyInAddress, kWorker], `${action} names another company or worker, ${where}`);
    }
    ledger.actions = actions.length;
    return summary;
  }

  // The chat names every file that did not go out, of every pick no later pick began after its
  // end, and no other.
  const filesNamed = (named, where) => {
    const texts = { refused: (name) => `No se adjuntó «${name}»: está vacío o supera 8 MiB.`, failed: (name) => `No se pudo adjuntar «${name}».` };
    const expected = ledger.picks.flatMap((pick) => pick.files.filter((file) => file.bad).map((file) => `${file.bad} ${texts[file.bad](file.name)}`));
    if (expected.length > 0) cover("bad files expected named");
    assert.deepEqual([...named].sort(), expected.sort(), `the files named as not gone out, ${where}`);
  };

  const check = async (step) => {
    const seen = await look(page);
    const heldNow = await held();
    const where = `seed ${seed}, step ${step}; the last steps:\n  ${log.join("\n  ")}\n  held: ${heldNow.map((call) => `${call.method} ${call.path}`).join(", ")}\n`;
    const summary = await account(step, where);
    // With nothing held every flow has ended: what it has not sent by now it never sends.
    if (heldNow.length === 0) ledger.expected = [];
    // With no snapshot read held, the read a write asked for has begun, after the write's answer.
    if (!heldNow.some((call) => call.method === "GET" && kSnapshotReads.has(call.path))) {
      for (const entry of ledger.asked) assert.fail(`the snapshot read asked for by ${entry.what} (answer ${entry.after}) never began after its answer, ${where}`);
    }
    if (seen.messages !== null) filesNamed(seen.namedFiles, where);
    // A decided item is offered again only when a read begun after the decision's answer lists it.
    for (const id of seen.pendingIds) {
      const at = ledger.decided.get(id);
      if (at === undefined) continue;
      const list = id.startsWith("np_") ? "/hosted/native-permissions" : "/hosted/action-drafts";
      cover("decided items shown again");
      const again = summary.some((call) => call.request && call.method === "GET" && call.path === list && call.since >= at && call.body !== null && lists(call.body, id));
      assert.ok(again, `${id}, decided at answer ${at}, is still or again offered though no read begun after that answer lists it, ${where}`);
    }
    // The chat shows a snapshot answer that no message or decision was answered while it was read.
    if (seen.messages !== null) {
      cover("chats checked against the snapshot answers");
      const shown = JSON.stringify(seen.messages);
      const fits = summary.some((call) =>
        call.request && call.method === "GET" && call.path === "/hosted/tasks" && call.status >= 200 && call.status < 300 && call.body !== null &&
        !ledger.writes.some((write) => call.since < write && write < call.answered) && JSON.stringify(messagesOf(call.body)) === shown);
      assert.ok(fits, `the chat shows ${shown}, no snapshot answer read whole between writes' answers, ${where}`);
    }
    assert.equal(seen.phase, "workspace", where);
    [["prompt", seen.prompt, seen.caret[0]], ["connector", seen.connector, seen.caret[1]]].forEach(([name, text, caret]) => {
      const field = model.fields[name];
      // A field that lost its focus (or went away) ended its composition as it read.
      if (!caret) {
        if (field.composing) fieldEdits.end(field);
        field.selection = null;
      }
      if (text !== null) assert.equal(text, field.text, `the ${name} field, ${where}`);
      // The caret and the selection stay on the same characters.
      if (caret) assert.deepEqual(caret, [...(field.selection ?? [field.text.length, field.text.length]), field.text.length], `the ${name} field's selection, ${where}`);
    });
    if (seen.marked?.disabled) await page.evaluate(() => document.querySelector("[data-walk-focus]")?.removeAttribute("data-walk-focus"));
    else if (seen.marked) assert.ok(seen.marked.focused, `${seen.marked.name} lost focus, ${where}`);
    // Failures and offers beside the state they speak of.
    assert.equal(seen.barStop, model.desktop.active, `Detener in the bar, ${where}`);
    if (seen.desktopStatus !== null) {
      const { active, awaiting } = model.desktop;
      if (active || awaiting) assert.equal(seen.desktopStatus, active ? kDesktopTexts.active : kDesktopTexts.awaiting, where);
      else assert.ok([kDesktopTexts.off, kFailedDesktop].includes(seen.desktopStatus), where);
      assert.equal(seen.desktopStop, active || awaiting, where);
      assert.equal(seen.desktopStart, !(active || awaiting), where);
    }
    if (seen.settingsShown) assert.equal(seen.copyOffered, model.linkOffered, `Copiar enlace, ${where}`);
    assert.ok(!(seen.nothingPending && seen.pendingRows > 0), where);
    assert.ok(!seen.recording || seen.view === "settings", where);
    assert.equal(seen.shortcuts, model.shortcuts, `shortcuts stored, ${where}`);
    // The folders view starts from nothing each time it opens.
    if (seen.view !== "folders") model.folders = "";
    else if (seen.foldersShown) assert.equal(seen.folders, model.folders, `the folders' order, ${where}`);
  };

  // A page's walk ends with the composition picked and every held answer let go in any order,
  // checked once more.
  const finish = async (step) => {
    note(`${step} ${await commit()}end of the page`);
    await check(step);
    for (let calls = await held(); calls.length > 0; calls = await held()) {
      const index = rng.int(calls.length);
      await release(index, calls);
      note(`${step} let go: ${calls[index].method} ${calls[index].path}`);
      await rest(page);
      await check(step);
    }
    assert.deepEqual(await view.errors(), []);
    await view.close();
  };
  actions.push([2, "open the page again", async (step) => {
    await finish(step);
    await open();
    return `fresh page, its conversation ${model.sessionAnswer}`;
  }]);
  const weights = actions.reduce((sum, [weight]) => sum + weight, 0);
  const choose = () => {
    let left = rng.int(weights);
    for (const action of actions) {
      left -= action[0];
      if (left < 0) return action;
    }
    return actions[0];
  };

  console.log(`workspace walk: seed ${seed}, ${steps} steps`);
  await open();
  const began = Date.now();
  const counts = {};
  for (let step = 0; step < steps; step += 1) {
    const [, name, run] = choose();
    const outcome = await run(step);
    // Counted by what the step did ("sent …", "prompt +…", "connect … good"), for the summary.
    const kind = `${name}: ${outcome.replace(/^\w+ committed \S+, /, "").split(/[ "]/)[0]}`;
    counts[kind] = (counts[kind] ?? 0) + 1;
    note(`${step} ${name}: ${outcome}`);
    await settle(page);
    await rest(page);
    await check(step);
    if ((step + 1) % 500 === 0) console.log(`  ${step + 1} steps walked, ${Math.round((Date.now() - began) / 1000)} s`);
  }
  await finish(steps);
  const untaken = actions.map(([, name]) => name).filter((name) => !Object.keys(counts).some((kind) => kind.startsWith(`${name}:`)));
  return { counts, untaken, requests, covered };
}

describe("a random walk over the workspace page", () => {
  test(`seed ${kSeed}, ${kSteps} steps: typed text, its caret, focus, what goes out and the offers shown follow every change`, async () => {
    const { counts, untaken, requests, covered } = await walk(kSeed, kSteps);
    console.log(Object.entries(counts).sort().map(([kind, count]) => `  ${kind} ×${count}`).join("\n"));
    console.log(Object.entries(requests).sort().map(([kind, count]) => `  ${kind} ×${count}`).join("\n"));
    console.log(Object.entries(covered).map(([what, count]) => `  ${what}: ${count}`).join("\n"));
    // A walk of a few hundred steps takes every kind of step: one that stops exercising some says so.
    if (kSteps >= 400) assert.deepEqual(untaken, []);
  });
});
