// What a person meets as flows go on, read through the page's accessibility tree as a screen reader
// takes it: after each step, what the outcome region says (when it changed), which view is on
// screen, and which outcome lines an eye sees there. Outcomes that come together are all said,
// one told while the person looks elsewhere is shown where they are or go next, a retry that went
// through takes its failure away, and states and tasks are named in the person's words.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { ariaText, useBrowser } from "./harness.mjs";
import { click, connect, dispatch, hold, open, panel, steps, time } from "./workspace-flows.mjs";
import { answerPath, kWorker, publishUpdate, reply, task } from "./workspace-support.mjs";

const shared = useBrowser(before, after);

const kTitle = "Abrir la hoja de cálculo";
const kApproval = reply(200, { items: [{ id: "np_1", state: "pending", summary: kTitle }] });
const kDraft = reply(200, { items: [{ id: "ad_1", state: "pending", title: "Enviar el informe", body: "Para: equipo" }] });
const kMailLink = "https://connect.velkor.dev/link/correo_1";
const kLocked = "Tu empresa ha bloqueado este espacio. Tus tareas en curso siguen; no puedes empezar nuevas.";
const kNotSent = "No se pudo enviar el mensaje. Tu texto sigue aquí.";
const kNotDecided = `No se pudo enviar tu decisión sobre «${kTitle}». Inténtalo de nuevo.`;
const kShareFailed = "No se pudo guardar el acceso a carpetas.";
const kFolder = (n) => `lf-${String(n).repeat(32)}`;
const update = (phase, extra = {}) => ({ code: null, current_version: "0.1.21", notes: null, percent: null, phase, version: null, ...extra });

// ---- Steps ---------------------------------------------------------------------------------

const refresh = time(3_000);
const seconds = (n) => steps(...Array.from({ length: n }, () => time(1_000)));
const answer = (path, value) => (view) => answerPath(view.page, path, value);
const go = (name) => click(`.views button[data-view="${name}"]`);
const fold = click("#fold");
const unfold = click("#handle");
const type = (text) => (view) => view.page.fill("#prompt", text);
const send = click(".chat form button:last-of-type");
// Settles the held company call to `path` with `value`.
const release = (path, value) => (view) =>
  view.page.evaluate(([where, what]) => {
    const at = window.__mock.held().findIndex((args) => args.path === where);
    if (at < 0) throw new Error(`no call to ${where} is held`);
    window.__mock.release(null, what, at);
  }, [path, value]);
const folders = (list, extra = {}) =>
  dispatch("velkor-local-folders", { enabled: true, error: null, folders: list, online: true, picking: false, platform: "linux", worker: kWorker, ...extra });

// ---- What the person meets ----------------------------------------------------------------

// From now on, notes each change of the outcome region (a reader says the region when it changes).
const listen = (view) =>
  view.page.evaluate(() => {
    window.__regionChanged = false;
    window.__regionWatch?.disconnect();
    window.__regionWatch = new MutationObserver((records) => {
      for (const record of records) {
        const target = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
        if (target?.closest("#said")) window.__regionChanged = true;
      }
    });
    window.__regionWatch.observe(document, { subtree: true, childList: true, characterData: true });
  });

// What the region says now: its words when it changed since the last look, else null.
async function hears(view) {
  const changed = await view.page.evaluate(() => {
    const was = window.__regionChanged;
    window.__regionChanged = false;
    return was;
  });
  if (!changed) return null;
  const region = view.page.locator("#said");
  return (await region.locator("span").count()) === 0 ? "" : ariaText(await region.ariaSnapshot());
}

async function meets(view) {
  const expanded = (await view.page.getAttribute("#root", "data-expanded")) === "true";
  const lines = view.page.locator("#view .outcome");
  const sees = [];
  for (let i = 0; i < (await lines.count()); i += 1) if (await lines.nth(i).isVisible()) sees.push(ariaText(await lines.nth(i).ariaSnapshot()));
  return {
    hears: await hears(view),
    view: expanded ? await view.page.getAttribute("#view", "data-view") : null,
    sees,
  };
}

// Each row: the company's answers and globals, the steps before listening, then the flow: each
// step with what the person meets after it (hears: the region's words, or null when it said
// nothing; view: the view on screen, null when folded; sees: the outcome lines in that view; and
// any more checks of the page).
async function walk(row) {
  const view = await open(shared, row);
  try {
    if (row.before) await steps(row.before)(view);
    await listen(view);
    for (const [at, [step, expected]] of row.flow.entries()) {
      await steps(step)(view);
      const { also, ...meant } = expected;
      const met = await meets(view);
      assert.deepEqual(met, { hears: null, sees: [], ...meant }, `after step ${at + 1}`);
      for (const check of also ?? []) await check(view.page, `after step ${at + 1}`);
    }
    assert.deepEqual(await view.errors(), []);
  } finally {
    await view.close();
  }
}

const flows = (title, rows) =>
  describe(title, { concurrency: 4 }, () => {
    for (const row of rows) test(row.name, () => walk(row));
  });

// A check of the accessibility tree: the element's text as a reader gets it.
const reads = (selector, expected) => async (page, when) => assert.equal(ariaText(await page.locator(selector).ariaSnapshot()), expected, `${when}: what ${selector} reads`);
// A button found by its accessible name.
const named = (name) => async (page, when) => assert.equal(await page.getByRole("button", { name, exact: true }).count(), 1, `${when}: a button named "${name}"`);
const field = (expected) => async (page, when) => assert.equal(await page.inputValue("#prompt"), expected, `${when}: the message field`);

// ---- 1. Outcomes of one refresh are all said ------------------------------------------------

flows("outcomes that come in one refresh are all said, joined", [
  {
    name: "a task finishes and an approval arrives while the chat is open",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running")] }) },
    before: steps(refresh, panel("chat", "#prompt")),
    flow: [
      [steps(answer("/hosted/tasks", reply(200, { items: [task(1, "completed", "Informe listo")] })), answer("/hosted/native-permissions", kApproval), refresh),
        { hears: `Nueva aprobación pendiente: «${kTitle}». Tu tarea ha terminado.`, view: "chat", also: [named("Aprobaciones (1 pendiente)")] }],
      [refresh, { view: "chat" }],
    ],
  },
  {
    name: "the company locks the workspace as a task fails",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running")] }) },
    before: steps(refresh, panel("home", ".home")),
    flow: [
      [steps(answer("/hosted/tasks", reply(200, { items: [task(1, "failed")] })), answer("/hosted/worker-policy", reply(200, { locked: true })), refresh),
        { hears: `${kLocked} Una tarea no se pudo completar.`, view: "home" }],
      [refresh, { view: "home" }],
    ],
  },
  {
    name: "two tasks finish and two approvals arrive while home is open",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running"), task(2, "running")] }) },
    before: steps(refresh, panel("home", ".home")),
    flow: [
      [steps(answer("/hosted/tasks", reply(200, { items: [task(1, "completed", "Uno"), task(2, "completed", "Dos")] })),
        answer("/hosted/native-permissions", reply(200, { items: [{ id: "np_1", state: "pending", summary: "A" }, { id: "np_2", state: "pending", summary: "B" }] })), refresh),
        { hears: "2 aprobaciones nuevas pendientes. 2 tareas han terminado.", view: "home", also: [named("Aprobaciones (2 pendientes)")] }],
    ],
  },
  {
    name: "the company unlocks the workspace as two tasks fail",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running"), task(2, "running")] }), "/hosted/worker-policy": reply(200, { locked: true }) },
    before: steps(refresh, panel("home", ".home")),
    flow: [
      [steps(answer("/hosted/tasks", reply(200, { items: [task(1, "failed"), task(2, "failed")] })), answer("/hosted/worker-policy", reply(200, { locked: false })), refresh),
        { hears: "Tu empresa ha desbloqueado este espacio. Ya puedes empezar nuevas tareas. 2 tareas no se pudieron completar.", view: "home" }],
    ],
  },
  {
    name: "a connector connects as an approval arrives",
    paths: { "/hosted/connectors/correo/connect": reply(200, { link: kMailLink }) },
    before: steps(panel("settings", "#connector-slug"), connect("correo")),
    flow: [
      [steps(answer("/hosted/connectors/connections", reply(200, { items: [{ slug: "correo", status: "connected" }] })), answer("/hosted/native-permissions", kApproval), refresh),
        { hears: `Se conectó «correo». Nueva aprobación pendiente: «${kTitle}».`, view: "settings", sees: ["Se conectó «correo»."] }],
      [refresh, { view: "settings", sees: ["Se conectó «correo»."] }],
    ],
  },
]);

// ---- 2. An outcome away from its view --------------------------------------------------------

flows("an outcome told while the person looks elsewhere is shown where they are and where it belongs", [
  {
    name: "a message fails while the person is on Aprobaciones",
    before: panel("chat", "#prompt"),
    flow: [
      [steps(hold("POST /hosted/tasks"), type("Resume el informe"), send, go("approvals")), { view: "approvals" }],
      [release("/hosted/tasks", reply(500, { error: "internal" })), { hears: kNotSent, view: "approvals", sees: [kNotSent] }],
      [refresh, { view: "approvals", sees: [kNotSent] }],
      [go("chat"), { view: "chat", sees: [kNotSent], also: [field("Resume el informe")] }],
      [refresh, { view: "chat", sees: [kNotSent] }],
      [go("home"), { view: "home" }],
      [go("chat"), { view: "chat" }],
    ],
  },
  {
    name: "a message fails while the notch is folded",
    before: panel("chat", "#prompt"),
    flow: [
      [steps(hold("POST /hosted/tasks"), type("Resume el informe"), send, fold), { view: null }],
      [release("/hosted/tasks", reply(500, { error: "internal" })), { hears: kNotSent, view: null }],
      [refresh, { view: null }],
      [panel("home", ".home"), { view: "home", sees: [kNotSent] }],
      [go("chat"), { view: "chat", sees: [kNotSent] }],
      [go("home"), { view: "home" }],
    ],
  },
  {
    name: "a decision fails after the person moved to the chat",
    paths: { "/hosted/native-permissions": kApproval },
    before: steps(refresh, go("approvals"), (view) => view.page.locator('[data-pending="np_1"]').waitFor()),
    flow: [
      [steps(hold("/hosted/native-permissions/np_1/decide"), click('[data-pending="np_1"] .approve'), go("chat")), { view: "chat" }],
      [release("/hosted/native-permissions/np_1/decide", reply(500, {})), { hears: kNotDecided, view: "chat", sees: [kNotDecided] }],
      [refresh, { view: "chat", sees: [kNotDecided] }],
      [go("approvals"), { view: "approvals", sees: [kNotDecided] }],
    ],
  },
]);

// ---- 3. A failure line goes with the retry that went through -----------------------------------

flows("a retry that goes through takes its failure away and is said", [
  {
    name: "a message sent again",
    paths: { "POST /hosted/tasks": reply(500, { error: "internal" }) },
    before: panel("chat", "#prompt"),
    flow: [
      [steps(type("Resume el informe"), send), { hears: kNotSent, view: "chat", sees: [kNotSent], also: [field("Resume el informe")] }],
      [steps(answer("POST /hosted/tasks", reply(200, {})), send), { hears: "Mensaje enviado.", view: "chat", also: [field("")] }],
      [refresh, { view: "chat" }],
    ],
  },
  {
    name: "a decision sent again",
    paths: { "/hosted/native-permissions": kApproval, "/hosted/native-permissions/np_1/decide": reply(500, {}) },
    before: steps(refresh, go("approvals"), (view) => view.page.locator('[data-pending="np_1"]').waitFor()),
    flow: [
      [click('[data-pending="np_1"] .approve'), { hears: kNotDecided, view: "approvals", sees: [kNotDecided] }],
      [steps(answer("/hosted/native-permissions/np_1/decide", reply(200, {})), answer("/hosted/native-permissions", reply(200, { items: [] })), click('[data-pending="np_1"] .approve')),
        { hears: `Se envió tu decisión sobre «${kTitle}».`, view: "approvals" }],
      [refresh, { view: "approvals" }],
    ],
  },
]);

// ---- 4. Folders ----------------------------------------------------------------------------

flows("shared folders are said and named in words", [
  {
    name: "the app fails to keep the folders' access",
    before: panel("files", "#folders-add"),
    flow: [
      [folders([{ id: kFolder(1), name: "Informes", state: "ready" }], { error: kShareFailed }), { hears: kShareFailed, view: "folders", also: [reads(".folders .error", kShareFailed)] }],
      [time(10_000), { view: "folders", also: [reads(".folders .error", kShareFailed)] }],
    ],
  },
  {
    name: "each folder's state is in words beside its name",
    before: panel("files", "#folders-add"),
    flow: [
      [folders([{ id: kFolder(1), name: "Informes", state: "missing" }, { id: kFolder(2), name: "Fotos", state: "ready" }, { id: kFolder(3), name: "Cuentas", state: "permission" }]),
        { view: "folders", also: [reads(`[data-folder="${kFolder(1)}"]`, "Informes No se encuentra | button \"Quitar\""), reads(`[data-folder="${kFolder(2)}"]`, "Fotos Lista | button \"Quitar\""), reads(`[data-folder="${kFolder(3)}"]`, "Cuentas Falta permiso | button \"Quitar\"")] }],
    ],
  },
]);

// ---- 5. What was left unsaid -----------------------------------------------------------------

flows("drafts, update failures and the idle fold are said", [
  {
    name: "an action draft arrives while settings is open",
    before: panel("settings", "#sign-out"),
    flow: [
      [steps(answer("/hosted/action-drafts", kDraft), refresh), { hears: "Nueva acción por confirmar: «Enviar el informe».", view: "settings", also: [named("Aprobaciones (1 pendiente)")] }],
      [refresh, { view: "settings", also: [named("Aprobaciones (1 pendiente)")] }],
    ],
  },
  {
    name: "looking for an update fails",
    globals: { __VELKOR_UPDATE_VERSION: 1, __VELKOR_UPDATE_STATE: update("idle") },
    before: panel("settings", "#update-action"),
    flow: [
      [click("#update-action"), { view: "settings" }],
      [(view) => publishUpdate(view.page, update("checking")), { view: "settings", also: [reads(".update-status", "Buscando actualización…")] }],
      [(view) => publishUpdate(view.page, update("error", { code: "network" })), { hears: "No se pudo comprobar la actualización.", view: "settings", also: [reads(".update-status", "No se pudo comprobar la actualización.")] }],
      [refresh, { view: "settings" }],
    ],
  },
  {
    name: "updating now fails",
    globals: { __VELKOR_UPDATE_VERSION: 1, __VELKOR_UPDATE_STATE: update("available", { version: "0.1.22", notes: "Mejoras." }) },
    before: panel("home", "#update-now"),
    flow: [
      [click("#update-now"), { view: "home" }],
      [(view) => publishUpdate(view.page, update("downloading", { version: "0.1.22", percent: 40 })), { view: "home" }],
      [(view) => publishUpdate(view.page, update("error", { version: "0.1.22" })),
        { hears: "No se pudo completar la actualización. Puedes volver a intentarlo desde Ajustes.", view: "home", also: [reads(".notice-text", "No se pudo completar la actualización. Puedes volver a intentarlo desde Ajustes.")] }],
    ],
  },
  {
    name: "the notch folds after a minute without use",
    before: panel("home", ".home"),
    flow: [
      // A second at a time: with the page's many timers, one long run of the clock was seen to move
      // the page's time by less than asked (12-16 s of 45 s), and the warning never came.
      [seconds(45), { view: "home" }],
      // The idle clock ticks once a second from the view's opening, so the warning comes within a
      // tick of 50 s.
      [seconds(6), { hears: "VelkorBot se contraerá en 10 segundos si no lo usas.", view: "home" }],
      [seconds(10), { hears: "VelkorBot se ha contraído por inactividad.", view: null }],
    ],
  },
]);

// ---- 6. Words ------------------------------------------------------------------------------

flows("tasks are named in the person's words", [
  {
    name: "home lists each task by its state in Spanish and its title",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running"), task(2, "failed"), task(3, "completed", "Informe listo"), { ...task(4, "queued"), title: "Resumen de ventas" }] }) },
    before: refresh,
    flow: [
      [panel("home", ".home"), { view: "home", also: [reads(".home .tasks", "En curso: Tarea sin título | No se pudo completar: Tarea sin título | Terminada: Informe listo | En cola: Resumen de ventas")] }],
    ],
  },
  {
    name: "a task that fails reads as failed in the chat",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running"), task(2, "completed", "Informe listo")] }) },
    before: steps(refresh, panel("chat", "#prompt")),
    flow: [
      [steps(answer("/hosted/tasks", reply(200, { items: [task(1, "failed"), task(2, "completed", "Informe listo")] })), refresh),
        { hears: "Una tarea no se pudo completar.", view: "chat", also: [reads(".messages", "Esta tarea no se pudo completar. | Informe listo")] }],
    ],
  },
]);
