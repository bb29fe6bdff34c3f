// The workspace page's views in Chromium: the modules loaded on demand, the update row in every
// phase and code, the access expiry note, the English language pack, and a file dragged over the notch.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { settle, useBrowser, waitFor } from "./harness.mjs";
import { kMe, kSession, openWorkspace, reply, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const noUpdates = { __VELKOR_UPDATE_VERSION: 0 };
const panel = (page, name) => page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: value } })), name);
const state = (phase, extra = {}) => ({ code: null, current_version: "0.1.21", notes: null, percent: null, phase, version: "0.2.0", ...extra });
const publish = (page, record) =>
  page.evaluate((value) => {
    Object.defineProperty(window, "__VELKOR_UPDATE_STATE", { value: Object.freeze(value), writable: false, configurable: true });
    window.dispatchEvent(new Event("velkor-native-update"));
  }, record);

describe("modules on demand", () => {
  test("only the main module loads at start; each view brings its module and style once, within the policy", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      paths: { "/hosted/tasks": reply(200, { items: [{ id: `tk-${"1".repeat(32)}`, session_id: kSession, worker_id: kMe.subject_id, state: "completed", result: "Listo" }] }) },
    });
    await waitForActions(view, 3);
    const bundle = (url) => {
      const match = /^\/assets\/(.+)-[\w-]{8}\.(js|css)$/.exec(new URL(url).pathname);
      return match && `${match[1]}.${match[2]}`;
    };
    // At start the page holds its main module and style and nothing else.
    const tags = await view.page.evaluate(() => [...document.querySelectorAll("script[src], link[href]")].map((tag) => tag.src || tag.href));
    assert.deepEqual(tags.map(bundle).sort(), ["native-workspace.css", "native-workspace.js"]);
    const requested = [];
    view.page.on("request", (request) => bundle(request.url()) && requested.push(bundle(request.url())));
    const loaded = () => [...requested].sort();
    await panel(view.page, "settings");
    await view.page.locator(".settings").waitFor();
    await panel(view.page, "desktop");
    await view.page.locator(".desktop").waitFor();
    await view.page.click('.views [data-view="approvals"]');
    await view.page.locator(".approvals").waitFor();
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-delivery")));
    await view.page.locator(".review").waitFor();
    await panel(view.page, "files");
    await view.page.locator(".folders").waitFor();
    assert.deepEqual(loaded(), ["DeepViews.css", "DeepViews.js", "MenuViews.js", "ReviewModal.css", "ReviewModal.js"]);
    // The review dialog's own style applies.
    assert.equal(await view.page.locator(".review").evaluate((element) => getComputedStyle(element).display), "flex");
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });
});

describe("update row", () => {
  test("status, button and percent for every phase and code, by code first", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates });
    await waitForActions(view, 3);
    const cases = [
      // name, state, then [versions, status, action, label, disabled, percent, package link]; null when hidden
      ["disabled", state("disabled"), null],
      ["unsupported", state("unsupported"), null],
      ["idle", state("idle", { version: null }), ["0.1.21", "Busca una nueva versión", "check", "Buscar actualizaciones", false, null, false]],
      ["checking", state("checking"), ["0.1.21 → 0.2.0", "Buscando actualización…", "check", "Buscar actualizaciones", true, null, false]],
      ["up-to-date", state("up-to-date", { version: null }), ["0.1.21", "Tienes la última versión", "check", "Buscar actualizaciones", false, null, false]],
      ["available", state("available"), ["0.1.21 → 0.2.0", "Actualización disponible", "download", "Descargar actualización", false, null, false]],
      ["downloading", state("downloading", { percent: 40 }), ["0.1.21 → 0.2.0", "Descargando actualización…", "check", "Buscar actualizaciones", true, 40, false]],
      ["ready", state("ready"), ["0.1.21 → 0.2.0", "Lista para instalar", "install", "Instalar actualización", false, null, false]],
      ["installing", state("installing", { percent: 90 }), ["0.1.21 → 0.2.0", "Instalando actualización…", "check", "Buscar actualizaciones", true, null, false]],
      ["manual", state("manual"), ["0.1.21 → 0.2.0", "Descarga la nueva versión desde tu servidor.", "check", "Buscar actualizaciones", false, null, true]],
      ["error", state("error"), ["0.1.21 → 0.2.0", "No se pudo comprobar la actualización.", "check", "Buscar actualizaciones", false, null, false]],
      ["blocked", state("blocked"), ["0.1.21 → 0.2.0", "No se pudo comprobar la actualización.", "check", "Buscar actualizaciones", true, null, false]],
      ["ready, busy", state("ready", { code: "busy" }), ["0.1.21 → 0.2.0", "Espera a que termine tu tarea.", "install", "Instalar actualización", false, null, false]],
      ["blocked, activity unknown", state("blocked", { code: "activity_unknown" }), ["0.1.21 → 0.2.0", "Vuelve a tu conversación antes de actualizar.", "check", "Buscar actualizaciones", true, null, false]],
      ["error, network", state("error", { code: "network" }), ["0.1.21 → 0.2.0", "No se pudo comprobar la actualización.", "check", "Buscar actualizaciones", false, null, false]],
      ["error, signature", state("error", { code: "signature" }), ["0.1.21 → 0.2.0", "No se pudo verificar la actualización.", "check", "Buscar actualizaciones", false, null, false]],
      ["error, invalid release", state("error", { code: "invalid_release" }), ["0.1.21 → 0.2.0", "No se pudo verificar la actualización.", "check", "Buscar actualizaciones", false, null, false]],
      ["error, install failed", state("error", { code: "install_failed" }), ["0.1.21 → 0.2.0", "No se pudo instalar la actualización.", "check", "Buscar actualizaciones", false, null, false]],
      ["idle, trust unconfigured", state("idle", { code: "trust_unconfigured", version: null }), ["0.1.21", "La actualización no está configurada.", "check", "Buscar actualizaciones", false, null, false]],
      ["error, unsupported package", state("error", { code: "unsupported_package" }), ["0.1.21 → 0.2.0", "Actualiza con el instalador de tu sistema.", "check", "Buscar actualizaciones", false, null, false]],
    ];
    const rows = await view.page.evaluate(async (records) => {
      const { updateRow } = await import("/src/workspace/update.js");
      return records.map((record) => {
        const row = updateRow(record);
        return row && [row.versions, row.status, row.action, row.label, row.disabled, row.percent, row.packageLink];
      });
    }, cases.map(([, record]) => record));
    cases.forEach(([name, , expected], at) => assert.deepEqual(rows[at], expected, name));
    await view.close();
  });

  test("the settings show the row and its button asks the updater; the package link goes to the company", async () => {
    const view = await openWorkspace(shared);
    await waitForActions(view, 4);
    await panel(view.page, "settings");
    await publish(view.page, state("downloading", { percent: 40 }));
    await view.page.locator(".update-row").waitFor();
    assert.equal(await view.page.locator(".update-row .percent").textContent(), "40 %");
    assert.equal(await view.page.locator("#update-action").isDisabled(), true);
    await publish(view.page, state("available"));
    assert.equal(await view.page.locator("#update-action").textContent(), "Descargar actualización");
    await view.page.click("#update-action");
    await view.flush();
    assert.equal(view.actions().at(-1), "update/download");
    await publish(view.page, state("manual"));
    assert.equal(await view.page.getAttribute(".update-row a", "href"), "https://acme.example/downloads/VelkorBot-linux-x86_64.deb");
    await publish(view.page, state("unsupported"));
    assert.equal(await view.page.locator(".update-row").count(), 0);
    await view.close();
  });
});

describe("access expiry", () => {
  // The page's clock starts at 2026-01-05 09:00:01 UTC.
  const now = Date.parse("2026-01-05T09:00:01Z") / 1000;
  const day = 24 * 3600;

  test("the note shows only for an access ending within seven days, in the chosen language", async () => {
    const note = "Tu acceso caduca el 11 de enero de 2026. Abre VelkorBot y elige «Iniciar sesión con tu empresa».";
    const cases = [
      ["no expiry", undefined, "es", null],
      ["in eight days", now + 8 * day, "es", null],
      ["a minute beyond seven days", now + 7 * day + 60, "es", null],
      ["a minute within seven days", now + 7 * day - 60, "es", "Tu acceso caduca el 12 de enero de 2026. Abre VelkorBot y elige «Iniciar sesión con tu empresa»."],
      ["in six days", Date.parse("2026-01-11T12:00:00Z") / 1000, "es", note],
      ["already past", Date.parse("2026-01-04T12:00:00Z") / 1000, "es", "Tu acceso caduca el 4 de enero de 2026. Abre VelkorBot y elige «Iniciar sesión con tu empresa»."],
      ["in six days, English", Date.parse("2026-01-11T12:00:00Z") / 1000, "en", "Your access expires on January 11, 2026. Open VelkorBot and choose “Sign in with your company”."],
    ];
    for (const [name, expires, language, expected] of cases) {
      const me = expires === undefined ? kMe : { ...kMe, access_expires_at: expires };
      const view = await openWorkspace(shared, { globals: noUpdates, paths: { "/hosted/me": reply(200, me) } });
      if (language !== "es") {
        await view.page.evaluate((value) => localStorage.setItem("velkor-central.lang", value), language);
        await view.page.reload();
      }
      await waitForActions(view, language === "es" ? 3 : 6);
      assert.equal(await view.page.locator(".expiry").count(), 0, `${name}: collapsed, no note`);
      await panel(view.page, "home");
      await view.page.locator(".home").waitFor();
      const shown = (await view.page.locator(".expiry").count()) ? await view.page.locator(".expiry").textContent() : null;
      assert.equal(shown, expected, name);
      await view.close();
    }
  });

  test("the note appears once the clock comes within seven days of the end", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates, paths: { "/hosted/me": reply(200, { ...kMe, access_expires_at: now + 8 * day }) } });
    await waitForActions(view, 3);
    await panel(view.page, "home");
    await view.page.locator(".home").waitFor();
    assert.equal(await view.page.locator(".expiry").count(), 0);
    await view.page.clock.fastForward(2 * day * 1000);
    await settle(view.page);
    await panel(view.page, "home");
    await view.page.locator(".expiry").waitFor();
    assert.match(await view.page.locator(".expiry").textContent(), /^Tu acceso caduca el 13 de enero de 2026\./);
    await view.close();
  });
});

describe("language", () => {
  // Every text the views show in Spanish has an English entry; shown in English, none is left.
  test("in English no view shows a text of the Spanish pack, and the page says so in its lang", async () => {
    const view = await openWorkspace(shared, {
      handshake: { share_supported: true, notifications_supported: true },
      script: { workspace_notifications: { value: { authorization: "denied", enabled: false, supported: true } } },
      paths: {
        "/hosted/me": reply(200, { ...kMe, access_expires_at: Date.parse("2026-01-08T12:00:00Z") / 1000 }),
        "/hosted/tasks": reply(200, { items: [{ id: `tk-${"1".repeat(32)}`, session_id: kSession, worker_id: kMe.subject_id, state: "completed", result: "Listo" }] }),
        "/hosted/native-permissions": reply(200, { items: [{ id: "np_1", state: "pending", summary: "Abrir" }] }),
        "/hosted/worker-policy": reply(200, { locked: true }),
      },
    });
    await view.page.evaluate(() => localStorage.setItem("velkor-central.lang", "en"));
    await view.page.reload();
    await waitFor(view.page, () => document.querySelector("#root")?.dataset.phase === "workspace");
    await publish(view.page, state("ready"));
    const leftovers = async (where) => {
      await settle(view.page);
      return view.page.evaluate(async (place) => {
        const { isSpanishOnly } = await import("/src/workspace/texts.js");
        const found = [];
        for (const element of document.querySelectorAll("#root, #root *")) {
          const own = [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent.trim());
          for (const text of [...own, element.getAttribute("aria-label"), element.getAttribute("placeholder")]) {
            if (text && isSpanishOnly(text)) found.push(`${place}: ${text}`);
          }
        }
        return found;
      }, where);
    };
    assert.equal(await view.page.evaluate(() => document.documentElement.lang), "en");
    const found = [];
    for (const name of ["home", "chat", "approvals", "desktop", "files", "settings"]) {
      // No panel name opens the approvals: its menu entry does.
      if (name === "approvals") await view.page.click('.views [data-view="approvals"]');
      else await panel(view.page, name);
      await waitFor(view.page, (wanted) => document.querySelector("#view")?.dataset.view === wanted, name === "files" ? "folders" : name);
      await waitFor(view.page, () => document.querySelector("#view") && !document.querySelector(".loading"));
      found.push(...(await leftovers(name)));
    }
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-delivery")));
    await view.page.locator(".review").waitFor();
    found.push(...(await leftovers("review")));
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
    found.push(...(await leftovers("bar")));
    assert.deepEqual(found, []);
    await view.close();
  });
});

describe("notices in the chosen language", () => {
  test("an offer carries the language the user picked", async () => {
    const elsewhere = (state, result) => ({ id: `tk-${"2".repeat(32)}`, session_id: `ss-${"e".repeat(32)}`, worker_id: kMe.subject_id, state, result });
    for (const language of ["es", "en"]) {
      const view = await openWorkspace(shared, {
        globals: noUpdates,
        handshake: { notifications_supported: true },
        script: { workspace_notifications: { value: { authorization: "authorized", enabled: true, supported: true } }, workspace_notify: { value: "submitted" } },
        // The second result opens in the chat, so the first is the one to tell about.
        paths: {
          "/hosted/tasks": [
            reply(200, { items: [elsewhere("running", ""), { ...elsewhere("running", ""), id: `tk-${"3".repeat(32)}`, session_id: kSession }] }),
            reply(200, { items: [elsewhere("completed", "Hecho"), { ...elsewhere("completed", "Listo"), id: `tk-${"3".repeat(32)}`, session_id: kSession }] }),
          ],
        },
      });
      await waitForActions(view, 3);
      await panel(view.page, "settings");
      await view.page.selectOption("#language", language);
      await view.step(3_000);
      await view.step(1_000);
      const offers = await view.calls("workspace_notify");
      assert.deepEqual(offers.map((call) => call.args.language), [language], language);
      assert.equal(await view.page.evaluate(() => localStorage.getItem("velkor-central.lang")), language);
      await view.close();
    }
  });
});

describe("dragging a file over the notch", () => {
  const drag = (page, type, withFile = true) =>
    page.evaluate(([name, file]) => {
      const data = new DataTransfer();
      if (file) data.items.add(new File(["informe"], "informe.txt", { type: "text/plain" }));
      else data.setData("text/plain", "solo texto");
      document.querySelector(name === "drop" ? "#root" : "body").dispatchEvent(new DragEvent(name, { dataTransfer: data, bubbles: true, cancelable: true, relatedTarget: null }));
    }, [type, withFile]);

  test("a file dragged in expands to the chat; leaving without a drop collapses; a drop attaches it", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      paths: { "/hosted/sessions": reply(200, { id: kSession }), "/hosted/attachments": reply(200, { id: "at-1" }) },
    });
    await waitForActions(view, 3);
    await drag(view.page, "dragenter", false);
    await view.flush(1);
    assert.equal(view.actions().length, 3, "text alone does not open the notch");
    await drag(view.page, "dragenter");
    await waitForActions(view, 4);
    assert.equal(await view.page.getAttribute("#view", "data-view"), "chat");
    await drag(view.page, "dragleave");
    await waitForActions(view, 5);
    assert.deepEqual(view.actions().slice(3), ["workspace-instant", "peek-instant"]);

    await drag(view.page, "dragenter");
    await drag(view.page, "drop");
    await waitForActions(view, 6);
    await view.flush(2);
    assert.equal(await view.page.getAttribute("#root", "data-expanded"), "true", "a drop keeps it open");
    const [sent] = (await view.calls("workspace_request")).filter((call) => call.args.path === "/hosted/attachments");
    assert.equal(JSON.parse(sent.args.body).name, "informe.txt");
    await view.close();
  });
});
