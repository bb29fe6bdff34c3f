// A seeded random walk over the workspace page: keys typed in its fields interleave with every
// change the company and the app can bring (task snapshots, approvals, drafts, the lock, desktop,
// update and folder states, views opening and closing, answers held, failed or late). After every
// step the page must show what the person typed, neither lost, doubled nor brought back, keep the
// focused control focused unless it went away, and show no failure or offer beside a state that
// contradicts it.
//
// VELKOR_WALK_SEED and VELKOR_WALK_STEPS choose the walk (a long run by hand: many steps, several
// seeds); the seed is printed so that a failing walk can be run again.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { settle, useBrowser, waitFor } from "./harness.mjs";
import { answerPath, kCompany, kMe, kSession, kWorker, openWorkspace, publishUpdate, reply, task } from "./workspace-support.mjs";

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

// Lets the page run until it is still: no company answer is being read and nothing changes for a
// few rounds of its task queue. An answer's body is read off the page's thread, in real time.
async function quiet(page) {
  for (let attempt = 0; attempt < 2_000; attempt += 1) {
    const still = await page.evaluate(async () => {
      let changes = 0;
      const observer = new MutationObserver((records) => (changes += records.length));
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      const hop = () => new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(0);
      });
      let seen = -1;
      let calls = -1;
      let rounds = 0;
      for (let same = 0; same < 6 && rounds < 200; rounds += 1) {
        await hop();
        same = changes === seen && window.__mock.calls.length === calls && window.__walkReads === 0 ? same + 1 : 0;
        seen = changes;
        calls = window.__mock.calls.length;
      }
      observer.disconnect();
      return rounds < 200;
    });
    if (still) return;
    await new Promise((done) => setTimeout(done, 5));
  }
  throw new Error("the page never came to rest");
}

// Counts the answers whose bodies are being read, so that the walk can wait for them.
const countReads = (page) =>
  page.evaluate(() => {
    window.__walkReads = 0;
    for (const name of ["json", "text", "arrayBuffer", "blob"]) {
      const read = Response.prototype[name];
      Response.prototype[name] = function (...args) {
        window.__walkReads += 1;
        return read.apply(this, args).finally(() => (window.__walkReads -= 1));
      };
    }
  });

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
      folders: [...document.querySelectorAll("[data-folder]")].map((row) => row.dataset.folder.slice(3, 4)).join(""),
      foldersShown: document.querySelector(".folders") !== null,
      shortcuts: window.__walkShortcuts ?? 0,
    };
  }, kFailedDesktop);

async function walk(seed, steps) {
  const rng = random(seed);
  const view = await openWorkspace(shared, {
    paths: {
      "/hosted/sessions": reply(200, { id: kSession }),
      "POST /hosted/tasks": { hold: true },
      "/hosted/tasks": reply(200, { items: [] }),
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
    },
  });
  const { page } = view;
  await waitFor(page, () => document.querySelector("#root")?.dataset.phase === "workspace");
  await countReads(page);
  // A control disabled for a while (a button while its action runs) loses focus in the engine: it
  // went away for that time, and the walk stops following it.
  await page.evaluate(() => {
    new MutationObserver((records) => {
      for (const { target } of records) if (target.disabled && target.dataset.walkFocus) target.removeAttribute("data-walk-focus");
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
  });
  // Shortcuts the page stores reach the app as navigations; the walk counts the ones it asked for.
  await page.evaluate(() => {
    const store = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === "velkor-notch.shortcut") window.__walkShortcuts = (window.__walkShortcuts ?? 0) + 1;
      return store.call(this, key, value);
    };
  });

  // What the page must show, as the walk knows it.
  const model = {
    prompt: "",
    connector: "",
    // The message out with its post held: what the field held when it went.
    sending: null,
    // The last accepted desktop state.
    desktop: { revision: 0, active: false, awaiting: false },
    linkOffered: false,
    shortcuts: 0,
    // The native folder list the folders view shows, by letter.
    folders: "",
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

  // ---- What the company answers ----------------------------------------------------------------
  const tasksAnswer = () => reply(200, { items: rng.subset([1, 2, 3, 4]).map((n) => task(n, rng.pick(["queued", "running", "completed", "failed"]), rng.chance(0.5) ? `Resultado ${n}` : "")) });
  const pendingAnswer = (prefix) => reply(200, { items: rng.subset([1, 2, 3, 4]).map((n) => ({ id: `${prefix}${n}`, state: "pending", summary: `Permiso ${n}`, title: `Borrador ${n}` })) });
  const kFailure = reply(503, { error: "unavailable" });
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
    "/hosted/connectors/connections": () => reply(200, { items: [{ slug: model.connector, status: rng.pick(["pending", "connected", "failed"]) }] }),
  };
  const linkAnswers = [
    ["good", () => reply(200, { link: kGoodLink })],
    ["no link", () => reply(200, {})],
    ["http", () => reply(200, { link: "http://connect.velkor.dev/link/abc_123" })],
    ["failed", () => kFailure],
  ];
  // The answer a held call gets when the walk lets it go, and what the walk learns from it.
  const settleHeld = (call) => {
    if (call.method === "POST" && call.path === "/hosted/tasks") {
      assert.equal(JSON.parse(call.body).prompt, model.sending?.trim(), "the message sent is what the field held");
      const ok = rng.chance(0.7);
      return [ok ? reply(200, { id: `tk-${"9".repeat(32)}` }) : kFailure, () => {
        if (ok && model.sending !== null && model.prompt.startsWith(model.sending)) model.prompt = model.prompt.slice(model.sending.length).trimStart();
        model.sending = null;
      }];
    }
    if (/^\/hosted\/connectors\/[^/]+\/connect$/.test(call.path)) {
      const [kind, answer] = rng.pick(linkAnswers);
      return [answer(), () => (model.linkOffered = kind === "good")];
    }
    const mode = modes[call.path];
    return [mode && rng.chance(0.5) ? mode() : kFailure, () => undefined];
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

  // ---- The steps -------------------------------------------------------------------------------
  const fieldOf = { prompt: "#prompt", connector: "#connector-slug" };
  const actions = [
    // Keys typed in the focused field (the walk focuses one first when none is).
    [14, "type", async () => {
      let field = await page.evaluate(() => ({ prompt: "prompt", "connector-slug": "connector" })[document.activeElement?.id] ?? null);
      if (!field) {
        let present = await page.evaluate((map) => Object.entries(map).filter(([, selector]) => document.querySelector(selector)).map(([name]) => name), fieldOf);
        // Without a field on screen the person opens the chat or the settings to type.
        if (present.length === 0) {
          await dispatch("velkor-open-panel", { panel: rng.pick(["chat", "settings"]) });
          await quiet(page);
          present = await page.evaluate((map) => Object.entries(map).filter(([, selector]) => document.querySelector(selector)).map(([name]) => name), fieldOf);
          if (present.length === 0) return "no field";
        }
        field = rng.pick(present);
        await focusField(field);
      }
      // The connector field takes a name (a space would stop the request before it goes).
      const text = Array.from({ length: 1 + rng.int(3) }, () => rng.pick([..."abcdefghij", field === "prompt" ? " " : "-"])).join("");
      // Settings recording a shortcut takes the first key (refused: it has no modifier).
      const recording = (await look(page)).recording;
      await page.keyboard.type(text);
      model[field] += recording ? text.slice(1) : text;
      return `${field} +${JSON.stringify(text)}${recording ? " (first key recorded)" : ""}`;
    }],
    [4, "focus a field", async () => {
      const present = await page.evaluate((map) => Object.entries(map).filter(([, selector]) => document.querySelector(selector)).map(([name]) => name), fieldOf);
      if (present.length === 0) return "no field";
      const field = rng.pick(present);
      await focusField(field);
      return field;
    }],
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
        await quiet(page);
        const letters = rng.shuffle([...kFolderLetters]).slice(0, 2 + rng.int(3));
        await dispatch("velkor-local-folders", folderDetail(letters));
        model.folders = letters.join("");
      } else {
        await answerPath(page, "/hosted/native-permissions", reply(200, { items: rng.shuffle([1, 2, 3, 4]).slice(0, 2 + rng.int(3)).map((n) => ({ id: `np_${n}`, state: "pending", summary: `Permiso ${n}` })) }));
        await view.step(3_000);
        await click('nav [data-view="approvals"]');
      }
      await quiet(page);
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
    [3, "start desktop control", async () => {
      await dispatch("velkor-open-panel", { panel: "desktop" });
      await quiet(page);
      for (const path of ["/hosted/desktop/policy", "/hosted/desktop/pairings"]) {
        const kind = rng.pick(["ok", "failed", "held"]);
        await answerPath(page, path, kind === "ok" ? modes[path]() : kind === "failed" ? kFailure : { hold: true });
      }
      if (!(await click("#desktop-start"))) return "no start";
      // A state from the app may come while the start waits on the company, before its answer.
      await quiet(page);
      const waiting = (await held()).findIndex((call) => call.path === "/hosted/desktop/policy" || call.path === "/hosted/desktop/pairings");
      if (waiting < 0) return "started";
      const state = rng.chance(0.7) ? await pushDesktop() : "no state";
      const [answer] = settleHeld((await held())[waiting]);
      await view.release("workspace_request", answer, waiting);
      return `started, ${state}, then ${answer.value.status}`;
    }],
    [2, "attach a file", async () => {
      if ((await page.locator("#attach").count()) === 0) return "no chat";
      await page.setInputFiles("#attach", { name: "informe.txt", mimeType: "text/plain", buffer: Buffer.from("informe") });
      return "attached";
    }],
    [3, "send", async () => {
      const written = model.prompt;
      if (!(await click(".chat form button:last-child"))) return "no send";
      // The post goes once the conversation is known (its own answer may be held).
      if (written.trim() !== "") model.sending = written;
      return written.trim() === "" ? "nothing to send" : `sending ${JSON.stringify(written)}`;
    }],
    [3, "connect", async () => {
      const [kind, answer] = rng.pick([...linkAnswers, ["held", () => ({ hold: true })]]);
      const path = `/hosted/connectors/${model.connector}/connect`;
      await answerPath(page, path, answer());
      const before = await callCount("POST", path);
      if (!(await click("#connector-connect"))) return "no connect";
      await quiet(page);
      const went = (await callCount("POST", path)) > before;
      if (!went) model.linkOffered = false;
      else if (kind !== "held") model.linkOffered = kind === "good";
      return `connect ${JSON.stringify(model.connector)} ${went ? kind : "refused"}`;
    }],
    [2, "record a shortcut", async () => ((await click("#shortcut-record")) ? "record" : "no settings")],
    [2, "press a shortcut", async () => {
      const recording = (await look(page)).recording;
      const letter = rng.pick(["J", "K", "L", "M"]);
      await page.keyboard.press(`Control+Shift+Key${letter}`);
      if (recording) model.shortcuts += 1;
      return `Ctrl+Shift+${letter}${recording ? " recorded" : ""}`;
    }],
    [1, "escape", async () => {
      await page.keyboard.press("Escape");
      return "Escape";
    }],
    [6, "click", async () => {
      const target = rng.pick([
        "#update-now", "#update-later", "#open-latest", "#open-approvals", "[data-pending] .approve", "[data-pending] .refuse",
        "[data-folder] .remove", "#folders-add", "#desktop-start", "#desktop-stop", "#stop-desktop", "#connector-copy",
        "#shortcut-reset", "#fold", "#handle", "#close-review", "#save-delivery", ".switcher button",
        ...kViews.map((name) => `nav [data-view="${name}"]`),
      ]);
      return `${target} ${(await click(target)) ? "clicked" : "absent"}`;
    }],
    [5, "open a panel", async () => {
      const name = rng.pick(kPanels);
      await dispatch("velkor-open-panel", { panel: name });
      return name;
    }],
    [2, "ask", async () => {
      const ask = rng.pick(["", "resume el informe"]);
      await dispatch("velkor-open-panel", { ask });
      await quiet(page);
      if (model.prompt === "" && ask !== "") model.prompt = ask;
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
      const path = rng.pick(Object.keys(modes));
      const kind = rng.pick(["ok", "ok", "failed", "held"]);
      await answerPath(page, path, kind === "ok" ? modes[path]() : kind === "failed" ? kFailure : { hold: true });
      return `${path} ${kind}`;
    }],
    [6, "let a held answer go", async () => {
      const calls = await held();
      if (calls.length === 0) return "none held";
      const index = rng.int(calls.length);
      const [answer, learn] = settleHeld(calls[index]);
      assert.ok(await view.release("workspace_request", answer, index));
      learn();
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
  const weights = actions.reduce((sum, [weight]) => sum + weight, 0);
  const choose = () => {
    let left = rng.int(weights);
    for (const action of actions) {
      left -= action[0];
      if (left < 0) return action;
    }
    return actions[0];
  };

  // Focuses a field with its caret at the end, as a click after the text leaves it.
  async function focusField(field) {
    await page.evaluate((selector) => {
      const element = document.querySelector(selector);
      document.querySelector("[data-walk-focus]")?.removeAttribute("data-walk-focus");
      element.focus();
      element.setSelectionRange(element.value.length, element.value.length);
      element.dataset.walkFocus = selector;
    }, fieldOf[field]);
  }

  const check = async (step) => {
    const seen = await look(page);
    const where = `seed ${seed}, step ${step}; the last steps:\n  ${log.join("\n  ")}\n  held: ${(await held()).map((call) => `${call.method} ${call.path}`).join(", ")}\n`;
    assert.equal(seen.phase, "workspace", where);
    if (seen.prompt !== null) assert.equal(seen.prompt, model.prompt, `the prompt, ${where}`);
    if (seen.connector !== null) assert.equal(seen.connector, model.connector, `the connector field, ${where}`);
    // A focused field's caret stays at the end of what was typed.
    for (const caret of seen.caret) if (caret) assert.deepEqual(caret, [caret[2], caret[2], caret[2]], `the caret, ${where}`);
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

  console.log(`workspace walk: seed ${seed}, ${steps} steps`);
  const counts = {};
  for (let step = 0; step < steps; step += 1) {
    const [, name, run] = choose();
    const outcome = await run();
    // Counted by what the step did ("sent …", "prompt +…", "connect … good"), for the summary.
    const kind = `${name}: ${outcome.split(/[ "]/)[0]}`;
    counts[kind] = (counts[kind] ?? 0) + 1;
    note(`${step} ${name}: ${outcome}`);
    await settle(page);
    await quiet(page);
    await check(step);
  }
  // The walk ends with every held answer let go, checked once more.
  for (let calls = await held(), step = steps; calls.length > 0; calls = await held(), step += 1) {
    const [answer, learn] = settleHeld(calls[0]);
    await view.release("workspace_request", answer, 0);
    learn();
    note(`${step} let go: ${calls[0].method} ${calls[0].path}`);
    await quiet(page);
    await check(step);
  }
  assert.deepEqual(await view.errors(), []);
  await view.close();
  const untaken = actions.map(([, name]) => name).filter((name) => !Object.keys(counts).some((kind) => kind.startsWith(`${name}:`)));
  return { counts, untaken };
}

describe("a random walk over the workspace page", () => {
  test(`seed ${kSeed}, ${kSteps} steps: typed text, focus and the offers shown follow every change`, async () => {
    const { counts, untaken } = await walk(kSeed, kSteps);
    console.log(Object.entries(counts).sort().map(([kind, count]) => `  ${kind} ×${count}`).join("\n"));
    // A walk of a few hundred steps takes every kind of step: one that stops exercising some says so.
    if (kSteps >= 400) assert.deepEqual(untaken, []);
  });
});
