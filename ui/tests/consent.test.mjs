// The consent page in Chromium against a scripted native bridge.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openPage, settle, useBrowser } from "./harness.mjs";

const kPresentation = 7;
const record = (fields = {}) => ({
  company: "Acme Industrial",
  platform: "linux",
  supported: true,
  accessibility: true,
  screen_capture: true,
  active: false,
  ...fields,
});

const shared = useBrowser(before, after);

async function consentPage(script = {}, options = {}) {
  const view = await openPage(shared.browser, shared.server.origin, "/desktop-consent.html", {
    viewport: { width: 656, height: 308 },
    script: { desktop_pair_pending: { value: record() }, ...script },
    globals: { __VELKOR_DESKTOP_PRESENTATION: kPresentation, ...(options.globals ?? {}) },
    ready: () => document.querySelector("#desktop-consent") !== null,
    ...options,
  });
  await settle(view.page);
  return view;
}

const statusText = (page) => page.locator(".desktop-status").textContent();
const allowEnabled = (page) => page.locator("[data-action=allow]").isEnabled();

describe("a flow", () => {
  test("verifies the pending pairing and shows the company and the three steps", async () => {
    const view = await consentPage({ desktop_pair_pending: { value: record({ accessibility: false }) } });
    assert.deepEqual(await view.calls(), [{ command: "desktop_pair_pending", args: { presentation: kPresentation }, at: (await view.calls())[0].at }]);
    assert.equal(await view.page.locator(".desktop-company").textContent(), "Acme Industrial");
    assert.equal(await statusText(view.page), "Abre VelkorBot en tu sesión gráfica (X11 o Xwayland); se comprobará solo.");
    const steps = await view.page.$$eval("[data-step]", (items) => items.map((item) => [item.dataset.step, item.dataset.state, item.getAttribute("aria-label")]));
    assert.deepEqual(steps, [
      ["screen", "done", "Ver la pantalla (Tu sesión de escritorio abierta): listo"],
      ["access", "todo", "Mover el ratón y escribir (Control del teclado y el ratón): pendiente"],
      ["consent", "todo", "Tu permiso (Lo das tú con el botón Permitir): pendiente"],
    ]);
    assert.equal(await view.page.isVisible("[data-action=permissions]"), false, "Linux opens no system settings");
    assert.equal(await view.page.evaluate(() => document.activeElement.dataset.action), "stop");
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });

  test("allow stays disabled until both permissions are present, and polling then stops", async () => {
    const view = await consentPage({
      desktop_pair_pending: { value: record({ accessibility: false }) },
      desktop_permission_status: [{ value: record({ accessibility: false }) }, { value: record() }],
    });
    await view.page.check("input[value=day]");
    assert.equal(await allowEnabled(view.page), false);
    await view.page.clock.runFor(2_000);
    await settle(view.page);
    assert.equal(await allowEnabled(view.page), false);
    await view.page.clock.runFor(2_000);
    await settle(view.page);
    assert.equal(await allowEnabled(view.page), true);
    assert.equal(await statusText(view.page), "Tu sesión de escritorio está lista. Elige cuánto tiempo y pulsa Permitir.");
    await view.page.clock.runFor(20_000);
    const polls = await view.calls("desktop_permission_status");
    assert.equal(polls.length, 2);
    assert.deepEqual(polls[0].args, { presentation: kPresentation });
    await view.close();
  });

  for (const [duration, seconds] of [["hour", 3600], ["day", 86400], ["never", 86400]]) {
    test(`"${duration}" grants ${seconds} seconds and hands the notch back`, async () => {
      const view = await consentPage();
      await view.page.check(`input[value=${duration}]`);
      assert.equal(await view.page.isVisible(".desktop-hint"), duration === "never");
      await view.page.click("[data-action=allow]");
      await view.page.clock.runFor(200);
      await settle(view.page);
      const [consent] = await view.calls("desktop_consent");
      assert.deepEqual(consent.args, { approved: true, mode: "standard", duration, durationSeconds: seconds, presentation: kPresentation });
      assert.deepEqual((await view.calls("desktop_return")).map((call) => call.args), [{ presentation: kPresentation }]);
      assert.equal(await view.page.isVisible("#desktop-consent"), false);
      await view.close();
    });
  }

  test("Control+Enter on a duration grants at once", async () => {
    const view = await consentPage();
    await view.page.focus("input[value=hour]");
    await view.page.keyboard.press("Control+Enter");
    await settle(view.page);
    assert.equal((await view.calls("desktop_consent")).length, 1);
    assert.equal((await view.calls("desktop_return")).length, 1);
    await view.close();
  });

  test("a pairing that is already active resumes and returns at once", async () => {
    const view = await consentPage({ desktop_pair_pending: { value: record({ active: true }) } });
    await view.page.clock.runFor(200);
    await settle(view.page);
    assert.equal(await statusText(view.page), "Acceso a este ordenador reanudado · sin caducidad.");
    assert.equal((await view.calls("desktop_return")).length, 1);
    assert.equal((await view.calls("desktop_consent")).length, 0);
    assert.equal(await view.page.isVisible("#desktop-consent"), false);
    await view.close();
  });

  test("a refused command shows the page's sentence", async () => {
    const view = await consentPage({ desktop_pair_pending: { error: "No se pudo verificar el permiso local." } });
    assert.equal(await statusText(view.page), "No se pudo completar el permiso. Comprueba los ajustes o cancela para empezar de nuevo.");
    await view.close();
  });

  test("on another platform the settings button and the restart hint lead the way", async () => {
    const view = await consentPage({
      desktop_pair_pending: { value: record({ platform: "macos", screen_capture: false, accessibility: true }) },
      desktop_permissions: { value: record({ platform: "macos", screen_capture: false, accessibility: true }) },
    });
    assert.equal(await statusText(view.page), "Falta Grabación de pantalla en Ajustes del Sistema. Ábrelo, actívalo para VelkorBot y vuelve: se comprobará solo.");
    await view.page.click("[data-action=permissions]");
    await settle(view.page);
    assert.deepEqual((await view.calls("desktop_permissions"))[0].args, { approved: true, presentation: kPresentation });
    assert.equal(await view.page.isVisible("[data-action=restart]"), true);
    assert.equal(await view.page.isVisible("[data-action=permissions]"), false);
    assert.equal(await statusText(view.page), "Si ya activaste Grabación de pantalla, reinicia VelkorBot para aplicarlo.");
    await view.close();
  });
});

// Every sentence of the status line, a polite live region: name, the bridge's answers, what the
// person does, the sentence.
describe("the status line", () => {
  const mac = record({ platform: "macos", accessibility: false, screen_capture: false });
  const cases = [
    // The flow's first sentence ("Verificando la petición de tu empresa…") gives way in the same
    // task to the command's own.
    ["while the pairing is verified", { desktop_pair_pending: { hold: true } }, null, "Comprobando los permisos de este equipo…"],
    ["on a computer that cannot be controlled", { desktop_pair_pending: { value: record({ supported: false }) } }, null, "Este ordenador aún no se puede controlar desde VelkorBot."],
    ["on Windows, ready", { desktop_pair_pending: { value: record({ platform: "windows" }) } }, null, "Tu sesión Windows está lista. Elige cuánto tiempo y pulsa Permitir."],
    ["on Windows, locked", { desktop_pair_pending: { value: record({ platform: "windows", screen_capture: false }) } }, null, "Abre VelkorBot en tu sesión Windows desbloqueada; se comprobará solo."],
    ["on a Mac, ready", { desktop_pair_pending: { value: record({ platform: "macos" }) } }, null, "Los permisos del sistema están listos. Elige cuánto tiempo y pulsa Permitir."],
    ["while the permissions are checked again", { desktop_permission_status: { hold: true } }, "[data-action=refresh]", "Comprobando los permisos de este equipo…"],
    ["when a check finds the permission given", { desktop_permission_status: { value: record({ active: true }) } }, "[data-action=refresh]", "Permiso activo. Usa Detener para finalizarlo."],
    ["while the system settings open", { desktop_pair_pending: { value: mac }, desktop_permissions: { hold: true } }, "[data-action=permissions]", "Abriendo los permisos del sistema…"],
    ["while the control is turned on", { desktop_consent: { hold: true } }, "[data-action=allow]", "Activando el control de este equipo…"],
  ];
  for (const [name, script, press, said] of cases) {
    test(`${name}: "${said}"`, async () => {
      const view = await consentPage(script);
      if (press) await view.page.click(press);
      await settle(view.page);
      const line = view.page.locator(".desktop-status");
      assert.deepEqual(
        { said: await line.textContent(), role: await line.getAttribute("role"), live: await line.getAttribute("aria-live"), shown: await line.isVisible() },
        { said, role: "status", live: "polite", shown: true },
      );
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }
});

describe("stopping", () => {
  test("Escape sends desktop_stop with the presentation and hides the dialog", async () => {
    const view = await consentPage();
    await view.page.keyboard.press("Escape");
    await settle(view.page);
    assert.deepEqual((await view.calls("desktop_stop")).map((call) => call.args), [{ presentation: kPresentation }]);
    assert.equal((await view.calls("desktop_return")).length, 0);
    assert.equal(await view.page.isVisible("#desktop-consent"), false);
    await view.close();
  });

  test("a swipe up on the header stops", async () => {
    const view = await consentPage();
    const box = await view.page.locator("#desktop-heading").boundingBox();
    const x = box.x + 40;
    const y = box.y + 10;
    await view.page.mouse.move(x, y);
    await view.page.mouse.down();
    await view.page.clock.runFor(300);
    await view.page.mouse.move(x, y - 70);
    await view.page.clock.runFor(300);
    await view.page.mouse.up();
    await view.page.clock.runFor(200);
    await settle(view.page);
    assert.equal((await view.calls("desktop_stop")).length, 1);
    await view.close();
  });

  test("a refused stop says so and keeps the dialog", async () => {
    const view = await consentPage({ desktop_stop: { error: "x" } });
    await view.page.click("[data-action=stop]");
    await view.page.clock.runFor(200);
    await settle(view.page);
    assert.equal(await statusText(view.page), "No se pudo cerrar el permiso. Inténtalo otra vez.");
    assert.equal(await view.page.isVisible("#desktop-consent"), true);
    await view.close();
  });
});

describe("the presentation number", () => {
  for (const value of [0, -1, 1.5, "7", null]) {
    test(`${JSON.stringify(value)} sends nothing`, async () => {
      const view = await consentPage({}, { globals: { __VELKOR_DESKTOP_PRESENTATION: value } });
      assert.equal(await statusText(view.page), "No se pudo completar el permiso. Comprueba los ajustes o cancela para empezar de nuevo.");
      await view.page.keyboard.press("Escape");
      await settle(view.page);
      assert.equal(await statusText(view.page), "No se pudo cerrar el permiso. Inténtalo otra vez.");
      assert.deepEqual(await view.calls(), []);
      await view.close();
    });
  }

  test("a replaced number shows the allow button disabled", async () => {
    const view = await consentPage();
    assert.equal(await allowEnabled(view.page), true);
    await view.page.evaluate(() => Object.defineProperty(window, "__VELKOR_DESKTOP_PRESENTATION", { value: 8, configurable: true }));
    await view.page.clock.runFor(2_000);
    await settle(view.page);
    assert.equal(await allowEnabled(view.page), false);
    await view.close();
  });

  test("a replaced number stops every button until a new flow starts", async () => {
    const view = await consentPage();
    await view.page.evaluate(() => Object.defineProperty(window, "__VELKOR_DESKTOP_PRESENTATION", { value: 8, configurable: true }));
    await view.page.click("[data-action=allow]", { force: true });
    await view.page.keyboard.press("Escape");
    await settle(view.page);
    assert.equal((await view.calls("desktop_consent")).length, 0);
    assert.equal((await view.calls("desktop_stop")).length, 0);
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-desktop-consent")));
    await settle(view.page);
    assert.deepEqual((await view.calls("desktop_pair_pending")).at(-1).args, { presentation: 8 });
    await view.close();
  });
});

describe("layout", () => {
  for (const width of [656, 560, 480]) {
    test(`fits ${width} x 308 with "Permitir" visible`, async () => {
      const view = await consentPage({ desktop_pair_pending: { value: record({ accessibility: false }) } }, { viewport: { width, height: 308 } });
      await view.page.evaluate(() => document.fonts.ready);
      const problems = await view.page.evaluate(() => {
        const { innerWidth, innerHeight } = window;
        return [...document.querySelectorAll("#desktop-consent *")]
          // A text kept for readers only (clipped to nothing) is drawn nowhere.
          .filter((node) => node.getClientRects().length && !node.closest("[hidden]") && getComputedStyle(node).clip !== "rect(0px, 0px, 0px, 0px)")
          .filter((node) => {
            const box = node.getBoundingClientRect();
            const clipped = node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflow !== "visible";
            return clipped || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5 || box.left < -0.5 || box.top < -0.5;
          })
          .map((node) => node.className || node.tagName);
      });
      assert.deepEqual(problems, []);
      const allow = view.page.getByRole("button", { name: "Permitir usar este equipo" });
      assert.equal(await allow.isVisible(), true);
      assert.equal(await allow.textContent(), "Permitir");
      await view.close();
    });
  }
});
