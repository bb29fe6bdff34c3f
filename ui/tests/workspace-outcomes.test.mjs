// What happens reaches the person: every failure and change of state of the workspace's flows (each
// command and company call that can fail, each event of the desktop, folder, upload and approval
// flows) is shown where the person looks and said once through a live region, in the page's words;
// and nothing that arrives takes away what the person is typing or where their focus is.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { useBrowser } from "./harness.mjs";
import { attach, click, connect, desktopState, dispatch, kFailed, open, panel, steps, text, time } from "./workspace-flows.mjs";
import { answerPath, kSession, reply, rest, task } from "./workspace-support.mjs";

const shared = useBrowser(before, after);

const kTitle = "Abrir la hoja de cálculo";
const kApproval = reply(200, { items: [{ id: "np_1", state: "pending", summary: kTitle }] });
const kMailLink = "https://connect.velkor.dev/link/correo_1";
const kOff = "El control del escritorio está apagado.";
const kControlled = "VelkorBot controla tu escritorio.";
const kLocked = "Tu empresa ha bloqueado este espacio. Tus tareas en curso siguen; no puedes empezar nuevas.";

// Records every text a live region of the page receives from now on, in order: what a screen reader
// says as it happens (text put into a region, a node added to one).
const listen = (view) =>
  view.page.evaluate(() => {
    window.__said = [];
    const regions = '[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"]';
    window.__sayer?.disconnect();
    window.__sayer = new MutationObserver((records) => {
      for (const record of records) {
        const target = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
        if (!target?.closest(regions)) continue;
        if (record.type === "characterData" && record.target.textContent.trim()) window.__said.push(record.target.textContent.trim());
        for (const node of record.addedNodes) if (node.textContent.trim()) window.__said.push(node.textContent.trim());
      }
    });
    window.__sayer.observe(document, { subtree: true, childList: true, characterData: true });
  });
const said = (view) => view.page.evaluate(() => window.__said);
const view = (name) => (page) => page.evaluate(() => document.querySelector("#view")?.dataset.view ?? null).then((shown) => assert.equal(shown, name, "the view on screen"));
const value = (selector, expected) => async (page) => assert.equal(await page.inputValue(selector), expected, `what ${selector} holds`);
const present = (selector, count) => async (page) => assert.equal(await page.locator(selector).count(), count, `${selector} shown ${count} times`);
const folded = (expected) => async (page) =>
  assert.equal(await page.evaluate(() => document.querySelector("#root").dataset.expanded), String(!expected), expected ? "the notch folded" : "the notch open");
const kApprovalsPanel = steps(panel("home", ".home"), (view) => view.page.locator("#open-approvals").waitFor(), click("#open-approvals"), (view) => view.page.locator(".approvals").waitFor());
const pickEmpty = (view) => view.page.setInputFiles("#attach", { name: "vacio.txt", mimeType: "text/plain", buffer: Buffer.alloc(0) });
const recordKey = (key) => steps(click("#shortcut-record"), (view) => view.page.keyboard.press(key));
const delivery = task(1, "completed", "Informe listo");

// name, the company's answers and globals, the steps before, the outcome's cause, what shows (a
// selector and its text, or a check of the page), what the live region says.
const kOutcomes = [
  {
    name: "policy refused: starting desktop control the company does not allow",
    paths: { "/hosted/desktop/policy": reply(200, { enabled: false }) },
    before: panel("desktop", "#desktop-start"),
    act: click("#desktop-start"),
    shown: [["#view[data-view=desktop] #outcome", "Tu empresa no permite el control del escritorio."], ["#desktop-status", kOff]],
    said: ["Tu empresa no permite el control del escritorio."],
  },
  {
    name: "message refused: the company answers 500 to a message",
    paths: { "POST /hosted/tasks": reply(500, { error: "internal" }) },
    before: panel("chat", "#prompt"),
    act: steps((view) => view.page.fill("#prompt", "Resume el informe"), click(".chat form button:last-of-type")),
    shown: [["#view[data-view=chat] #outcome", "No se pudo enviar el mensaje. Tu texto sigue aquí."], value("#prompt", "Resume el informe")],
    said: ["No se pudo enviar el mensaje. Tu texto sigue aquí."],
  },
  {
    name: "decision failed: the company answers 500 to a permission",
    paths: { "/hosted/native-permissions": kApproval, "/hosted/native-permissions/np_1/decide": reply(500, {}) },
    before: steps(time(3_000), kApprovalsPanel),
    act: click('[data-pending="np_1"] .approve'),
    shown: [["#view[data-view=approvals] #outcome", `No se pudo enviar tu decisión sobre «${kTitle}». Inténtalo de nuevo.`], present('[data-pending="np_1"]', 1)],
    said: [`No se pudo enviar tu decisión sobre «${kTitle}». Inténtalo de nuevo.`],
  },
  {
    name: "decision failed: the company answers 500 to a draft",
    paths: { "/hosted/action-drafts": reply(200, { items: [{ id: "ad_1", state: "pending", title: "Enviar el informe", body: "Para: equipo" }] }), "/hosted/action-drafts/ad_1/decide": reply(500, {}) },
    before: steps(time(3_000), kApprovalsPanel),
    act: click('[data-pending="ad_1"] .refuse'),
    shown: [["#view[data-view=approvals] #outcome", "No se pudo enviar tu decisión sobre «Enviar el informe». Inténtalo de nuevo."]],
    said: ["No se pudo enviar tu decisión sobre «Enviar el informe». Inténtalo de nuevo."],
  },
  {
    name: "upload ended: a file attached",
    before: panel("chat", "#prompt"),
    act: attach("notas.txt"),
    shown: [["#view[data-view=chat] #outcome", "Se adjuntó «notas.txt»."], present("#uploading", 0)],
    said: ["Se adjuntó «notas.txt»."],
  },
  {
    name: "upload ended: the company answers 500 to a file",
    paths: { "/hosted/attachments": reply(500, {}) },
    before: panel("chat", "#prompt"),
    act: attach("notas.txt"),
    shown: [["#view[data-view=chat] #outcome", "No se pudo adjuntar «notas.txt»."], ["#upload-problems", "No se pudo adjuntar «notas.txt»."], present("#uploading", 0)],
    said: ["No se pudo adjuntar «notas.txt»."],
  },
  {
    name: "upload ended: an empty file refused before sending",
    before: panel("chat", "#prompt"),
    act: pickEmpty,
    shown: [["#upload-problems", "No se adjuntó «vacio.txt»: está vacío o supera 8 MiB."], present("#uploading", 0)],
    said: ["No se adjuntó «vacio.txt»: está vacío o supera 8 MiB."],
  },
  {
    name: "approval arriving folded: the notch opens onto it",
    act: steps((view) => answerPath(view.page, "/hosted/native-permissions", kApproval), time(3_000)),
    shown: [folded(false), view("approvals"), ['[data-pending="np_1"] strong', kTitle]],
    said: [`Nueva aprobación pendiente: «${kTitle}».`],
  },
  {
    name: "approval arriving while settings is open: the view stays, its button counts it",
    before: panel("settings", "#sign-out"),
    act: steps((view) => answerPath(view.page, "/hosted/native-permissions", kApproval), time(3_000)),
    shown: [view("settings"), ['.views [data-view="approvals"] .badge', "1"]],
    said: [`Nueva aprobación pendiente: «${kTitle}».`],
  },
  {
    name: "control started: the desktop state turns active",
    before: panel("desktop", "#desktop-start"),
    act: dispatch("velkor-desktop-state", desktopState(1, { active: true })),
    shown: [["#desktop-status", kControlled], ["#stop-desktop", "Detener"]],
    said: [kControlled],
  },
  {
    name: "control ended: the desktop state turns inactive",
    before: steps(panel("desktop", "#desktop-start"), dispatch("velkor-desktop-state", desktopState(1, { active: true }))),
    act: dispatch("velkor-desktop-state", desktopState(2)),
    shown: [["#desktop-status", kOff], present("#stop-desktop", 0)],
    said: ["El control del escritorio ha terminado."],
  },
  {
    name: "control started while folded: the bar's stop button shows it",
    act: dispatch("velkor-desktop-state", desktopState(1, { active: true })),
    shown: [folded(true), ["#stop-desktop", "Detener"]],
    said: [kControlled],
  },
  {
    name: "desktop start failed: the company answers 500 to the pairing",
    paths: { "/hosted/desktop/pairings": reply(500, {}) },
    before: panel("desktop", "#desktop-start"),
    act: click("#desktop-start"),
    shown: [["#desktop-status", "No se pudo iniciar el control del escritorio."]],
    said: ["No se pudo iniciar el control del escritorio."],
  },
  {
    name: "desktop stop failed: the company refuses and the app cannot be asked",
    globals: { __VELKOR_LOCAL_DESKTOP_VERSION: 0 },
    paths: { [`/hosted/desktop/sessions/${kSession}/stop`]: reply(500, {}) },
    before: steps(panel("desktop", "#desktop-start"), dispatch("velkor-desktop-state", desktopState(1, { active: true }))),
    act: click("#desktop-stop"),
    shown: [["#view[data-view=desktop] #outcome", "No se pudo detener el control del escritorio."], ["#desktop-status", kControlled]],
    said: ["No se pudo detener el control del escritorio."],
  },
  {
    name: "folder not shared: the company answers 500 to the pairing",
    paths: { "/hosted/desktop/files/pairings": reply(500, {}) },
    before: panel("files", "#folders-add"),
    act: click("#folders-add"),
    shown: [["#view[data-view=folders] #outcome", "No se pudo compartir la carpeta."]],
    said: ["No se pudo compartir la carpeta."],
  },
  {
    name: "connector refused: the company answers 500",
    paths: { "/hosted/connectors/correo/connect": reply(500, {}) },
    before: panel("settings", "#connector-slug"),
    act: connect("correo"),
    shown: [["#view[data-view=settings] #outcome", "No se pudo conectar «correo»."]],
    said: ["No se pudo conectar «correo»."],
  },
  {
    name: "connector awaiting: its link went to the browser",
    paths: { "/hosted/connectors/correo/connect": reply(200, { link: kMailLink }) },
    before: panel("settings", "#connector-slug"),
    act: connect("correo"),
    shown: [["#connector-copy", "Copiar enlace"], present("#outcome", 0)],
    said: ["Autoriza la conexión en tu navegador."],
  },
  {
    name: "connector connected: its outcome arrives while settings is open",
    paths: { "/hosted/connectors/correo/connect": reply(200, { link: kMailLink }) },
    before: steps(panel("settings", "#connector-slug"), connect("correo")),
    act: steps((view) => answerPath(view.page, "/hosted/connectors/connections", reply(200, { items: [{ slug: "correo", status: "connected" }] })), time(3_000)),
    shown: [view("settings"), ["#view[data-view=settings] #outcome", "Se conectó «correo»."]],
    said: ["Se conectó «correo»."],
  },
  {
    name: "delivery saved",
    paths: { "/hosted/tasks": reply(200, { items: [delivery] }) },
    script: { workspace_save: { value: "saved" } },
    before: steps(time(3_000), dispatch("velkor-open-delivery", null), (view) => view.page.locator("#save-delivery").waitFor()),
    act: click("#save-delivery"),
    shown: [[".review-status", "Guardado."]],
    said: ["Guardado."],
  },
  {
    name: "delivery not saved: the save dialog fails",
    paths: { "/hosted/tasks": reply(200, { items: [delivery] }) },
    script: { workspace_save: { error: "save failed" } },
    before: steps(time(3_000), dispatch("velkor-open-delivery", null), (view) => view.page.locator("#save-delivery").waitFor()),
    act: click("#save-delivery"),
    shown: [[".review-status", "No se pudo completar."]],
    said: ["No se pudo completar."],
  },
  {
    name: "no delivery to review",
    before: panel("home", ".home"),
    act: dispatch("velkor-open-delivery", null),
    shown: [["#view[data-view=home] #outcome", "Aún no hay ninguna entrega para revisar."]],
    said: ["Aún no hay ninguna entrega para revisar."],
  },
  {
    name: "shortcut refused: a key without a modifier",
    before: panel("settings", "#shortcut-record"),
    act: recordKey("KeyA"),
    shown: [["#view[data-view=settings] #outcome", "Ese atajo no se puede usar. Prueba con otra combinación."]],
    said: ["Ese atajo no se puede usar. Prueba con otra combinación."],
  },
  {
    name: "the company locks the workspace",
    before: panel("home", ".home"),
    act: steps((view) => answerPath(view.page, "/hosted/worker-policy", reply(200, { locked: true })), time(3_000)),
    shown: [["#locked", kLocked]],
    said: [kLocked],
  },
  {
    name: "a task finishes while the chat is open",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running")] }) },
    before: steps(time(3_000), panel("chat", "#prompt")),
    act: steps((view) => answerPath(view.page, "/hosted/tasks", reply(200, { items: [task(1, "completed", "Informe listo")] })), time(3_000)),
    shown: [[".messages", "Informe listo"]],
    said: ["0 en curso", "Tu tarea ha terminado."],
  },
  {
    name: "a task fails while the chat is open",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running")] }) },
    before: steps(time(3_000), panel("chat", "#prompt")),
    act: steps((view) => answerPath(view.page, "/hosted/tasks", reply(200, { items: [task(1, "failed")] })), time(3_000)),
    shown: [[".messages", "Esta tarea no se pudo completar."]],
    said: ["0 en curso", "Una tarea no se pudo completar."],
  },
];

describe("every outcome is shown where the person looks and said once", { concurrency: 4 }, () => {
  for (const row of kOutcomes) {
    test(row.name, async () => {
      const page = await open(shared, row);
      try {
        if (row.before) await steps(row.before)(page);
        await listen(page);
        await steps(row.act)(page);
        for (const shown of row.shown) {
          if (typeof shown === "function") await shown(page.page);
          else assert.equal(await text(page, shown[0]), shown[1], `what ${shown[0]} shows`);
        }
        assert.deepEqual(await said(page), row.said, "what the live region says");
        // Said once: the refreshes after it say nothing more.
        await steps(time(3_000), time(3_000))(page);
        assert.deepEqual(await said(page), row.said, "what the live region says after two refreshes");
        assert.deepEqual(await page.errors(), []);
      } finally {
        await page.close();
      }
    });
  }
});

// ---- Nothing that arrives takes what the person is typing ---------------------------------------

const focusedId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.localName || "");

// name, the company's answers, the steps before, the field typed in, the first keys, what arrives,
// the keys after, the view that stays
const kTyping = [
  {
    name: "an approval arrives at the next refresh while the person types in the chat",
    before: panel("chat", "#prompt"),
    field: "#prompt",
    typed: ["Resume el informe", " de ventas"],
    arrives: steps((view) => answerPath(view.page, "/hosted/native-permissions", kApproval), time(3_000)),
    stays: "chat",
    also: ['.views [data-view="approvals"] .badge', "1"],
  },
  {
    name: "a task finishes at the next refresh while the person types in the connector field",
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "running")] }) },
    before: steps(time(3_000), panel("settings", "#connector-slug")),
    field: "#connector-slug",
    typed: ["cor", "reo"],
    arrives: steps((view) => answerPath(view.page, "/hosted/tasks", reply(200, { items: [task(1, "completed", "Listo")] })), time(3_000)),
    stays: "settings",
  },
  {
    name: "a connector's outcome arrives while the person types in the chat",
    paths: { "/hosted/connectors/correo/connect": reply(200, { link: kMailLink }) },
    before: steps(panel("settings", "#connector-slug"), connect("correo"), panel("chat", "#prompt")),
    field: "#prompt",
    typed: ["Resume el informe", " de ventas"],
    arrives: steps((view) => answerPath(view.page, "/hosted/connectors/connections", reply(200, { items: [{ slug: "correo", status: "connected" }] })), time(3_000)),
    stays: "chat",
  },
];

describe("what the person types stays with them", { concurrency: 4 }, () => {
  for (const row of kTyping) {
    test(row.name, async () => {
      const page = await open(shared, row);
      try {
        if (row.before) await steps(row.before)(page);
        await page.page.click(row.field);
        await page.page.keyboard.type(row.typed[0]);
        await rest(page.page);
        await steps(row.arrives)(page);
        await page.page.keyboard.type(row.typed[1]);
        await rest(page.page);
        const seen = {
          view: await page.page.evaluate(() => document.querySelector("#view")?.dataset.view ?? null),
          field: await page.page.evaluate((where) => document.querySelector(where)?.value ?? null, row.field),
          focus: await focusedId(page.page),
        };
        assert.deepEqual(seen, { view: row.stays, field: row.typed.join(""), focus: row.field.slice(1) });
        if (row.also) assert.equal(await text(page, row.also[0]), row.also[1]);
        assert.deepEqual(await page.errors(), []);
      } finally {
        await page.close();
      }
    });
  }
});

// ---- A control named by its own label ---------------------------------------------------------

async function axName(page, selector) {
  const session = await page.context().newCDPSession(page);
  try {
    const { root } = await session.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await session.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { nodes } = await session.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    return nodes[0]?.name?.value ?? null;
  } finally {
    await session.detach();
  }
}

test("with notifications denied by the system, the checkbox is named by its own label and the button beside it by its own words", async () => {
  const page = await open(shared, {
    handshake: { notifications_supported: true },
    script: { workspace_notifications: { value: { authorization: "denied", enabled: false, supported: true } } },
  });
  try {
    await steps(panel("settings", "#notification-settings"))(page);
    const names = { checkbox: await axName(page.page, "#notifications"), button: await axName(page.page, "#notification-settings") };
    assert.deepEqual(names, { checkbox: "Notificaciones", button: "Abrir ajustes del sistema" });
    assert.deepEqual(await page.errors(), []);
  } finally {
    await page.close();
  }
});
