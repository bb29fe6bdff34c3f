// The setup page in Chromium against a scripted native bridge.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { ariaText, hideNotch, openPage, settle, showNotch, until, useBrowser } from "./harness.mjs";

const kAddress = "https://acme.example";
const kKeyMessage = "Introduce la clave VelkorBot que te ha dado tu empresa.";
const kGeneric = "No se pudo conectar. Revisa la dirección y la clave e inténtalo otra vez.";
const started = () => window.__mock.calls.some((call) => call.command === "access_saved");

const shared = useBrowser(before, after);

async function setupPage(script = {}, options = {}) {
  return openPage(shared.browser, shared.server.origin, "/index.html", {
    script: { console_address: { value: kAddress }, access_saved: { value: false }, ...script },
    ready: started,
    ...options,
  });
}

const text = (page, selector) => page.locator(selector).textContent();

describe("start", () => {
  test("asks for the address, collapses the notch and checks for a saved key, in order", async () => {
    const view = await setupPage();
    await settle(view.page);
    const calls = await view.calls();
    assert.deepEqual(calls.map((call) => [call.command, call.args]), [
      ["console_address", {}],
      ["expand_setup", { expanded: false, animate: false }],
      ["access_saved", { address: kAddress }],
    ]);
    assert.equal(await view.page.inputValue("#address"), kAddress);
    assert.equal(await view.page.isVisible("#remember-option"), false, "the panel is collapsed");
    assert.equal(await view.page.getAttribute("#toggle", "aria-label"), "Expandir configuración");
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });

  test("a failed start shows the page's own sentence, never the native error", async () => {
    const view = await setupPage({ console_address: { error: "boom" } });
    await settle(view.page);
    assert.equal(await text(view.page, "#status"), "Revisa la dirección y tu clave para continuar.");
    await view.close();
  });

  test("without a platform name the remember option stays hidden until a key check answers", async () => {
    const view = await setupPage({ access_saved: { hold: true } }, { userAgent: "Mozilla/5.0 (X11; FreeBSD amd64) Chrome/156" });
    assert.equal(await view.page.locator("#remember-option").evaluate((node) => node.hidden), true);
    await view.page.click("#toggle");
    await view.page.fill("#access", "clave-1");
    await view.page.click("#submit");
    await settle(view.page);
    const [open] = await view.calls("open_console");
    assert.equal(open.args.remember, false);
    await view.release("access_saved", { value: false });
    await settle(view.page);
    assert.equal(await view.page.locator("#remember-option").evaluate((node) => node.hidden), false);
    await view.close();
  });

  test("a missing element stops the page with the setup text", async () => {
    for (const id of ["summary", "mascot", "toggle", "setup", "connect", "address", "access", "remember-option", "remember", "signin", "submit", "status", "quit"]) {
      const context = await shared.browser.newContext();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.route("**/index.html", async (route) => {
        const response = await route.fetch();
        const body = (await response.text()).replace(` id="${id}"`, "");
        await route.fulfill({ response, body });
      });
      await page.goto(`${shared.server.origin}/index.html`);
      await page.waitForFunction(() => document.readyState === "complete");
      // The page's error reaches the test after its load; wait for it, not for a while.
      await until(() => (errors.length > 0 ? true : undefined), `the page without #${id} reported nothing`);
      assert.deepEqual(errors, ["The VelkorBot setup page is incomplete."], id);
      await context.close();
    }
  });
});

describe("connecting", () => {
  const cases = [
    { name: "the key message is shown as the native side worded it", error: kKeyMessage, shown: kKeyMessage },
    { name: "any other refusal shows the page's sentence", error: "La empresa no responde.", shown: kGeneric },
    { name: "a non-text refusal shows the page's sentence", error: { code: 1 }, shown: kGeneric },
  ];
  for (const item of cases) {
    test(item.name, async () => {
      const view = await setupPage({ open_console: { error: item.error } });
      await view.page.click("#toggle");
      await view.page.fill("#access", "clave-secreta");
      await view.page.click("#submit");
      await settle(view.page);
      assert.equal(await text(view.page, "#status"), item.shown);
      const [open] = await view.calls("open_console");
      assert.deepEqual(open.args, { address: kAddress, access: "clave-secreta", remember: true, showChat: true });
      assert.equal(await view.page.getAttribute("main", "data-expanded"), "true", "a failed user attempt expands");
      assert.equal(await view.page.inputValue("#access"), "clave-secreta");
      await view.close();
    });
  }

  test("an empty key is sent as null and a success clears the field and says so", async () => {
    const view = await setupPage({ open_console: { value: null } });
    await view.page.click("#toggle");
    await view.page.click("#submit");
    await settle(view.page);
    const [open] = await view.calls("open_console");
    assert.equal(open.args.access, null);
    assert.equal(await text(view.page, "#status"), "Tu espacio está conectado.");
    assert.equal(await view.page.getAttribute("main", "data-connection"), "connected");
    assert.equal(await view.page.getAttribute("main", "data-expanded"), "false");
    await view.close();
  });

  test("a connection that never answers is cancelled once at 25 s", async () => {
    const view = await setupPage({ open_console: { hold: true } });
    await view.page.click("#toggle");
    await view.page.fill("#access", "k");
    await view.page.click("#submit");
    await settle(view.page);
    assert.equal(await view.page.getAttribute("#submit", "aria-label"), "Conectando con tu empresa");
    await view.page.clock.runFor(24_999);
    assert.equal((await view.calls("cancel_connection")).length, 0);
    await view.page.clock.runFor(1);
    await settle(view.page);
    assert.equal((await view.calls("cancel_connection")).length, 1);
    assert.equal(await text(view.page, "#status"), kGeneric);
    await view.page.clock.runFor(120_000);
    assert.equal((await view.calls("cancel_connection")).length, 1);
    assert.equal(await view.page.getAttribute("#submit", "aria-label"), "Abrir VelkorBot");
    await view.close();
  });

  test("a test build's room stretches the 25 s; a room the page cannot use leaves them", async () => {
    const cases = [
      ["three times", 3, 75_000],
      ["a room of one and a half", 1.5, 37_500],
      ["a room below one", 0.5, 25_000],
      ["a room given as text", "3", 25_000],
    ];
    for (const [name, room, at] of cases) {
      const view = await setupPage({ open_console: { hold: true } }, { globals: { __VELKOR_TIMEOUT_ROOM: room } });
      await view.page.click("#toggle");
      await view.page.fill("#access", "k");
      await view.page.click("#submit");
      await settle(view.page);
      await view.page.clock.runFor(at - 1);
      await settle(view.page);
      assert.equal((await view.calls("cancel_connection")).length, 0, `${name}: cancelled before ${at} ms`);
      await view.page.clock.runFor(1);
      await settle(view.page);
      assert.equal((await view.calls("cancel_connection")).length, 1, name);
      await view.close();
    }
  });

  test("the toggle cancels a running connection and brings the form back", async () => {
    const view = await setupPage({ open_console: { hold: true } });
    await view.page.click("#toggle");
    await view.page.fill("#access", "k");
    await view.page.click("#submit");
    await settle(view.page);
    await view.page.click("#toggle");
    await settle(view.page);
    assert.equal((await view.calls("cancel_connection")).length, 1);
    assert.equal(await text(view.page, "#status"), "Tu clave abre el espacio de tu empresa.");
    assert.equal(await view.page.getAttribute("main", "data-expanded"), "true");
    await view.release("open_console", { value: null });
    await settle(view.page);
    assert.equal(await text(view.page, "#status"), "Tu clave abre el espacio de tu empresa.", "a superseded answer changes nothing");
    await view.close();
  });
});

// The sentences of the status line, a polite live region, while a connection runs, outside the
// folded panel (where no one sees or hears them): name, the bridge's answers, the buttons pressed,
// the sentence, whether it is kept for readers only.
describe("the status line while a connection runs", () => {
  const cases = [
    ["linking through the browser", { link_device: { hold: true } }, ["#toggle", "#signin"], "Confirma en el navegador que se ha abierto.", false],
  ];
  for (const [name, script, presses, said, readersOnly] of cases) {
    test(`${name}: "${said}"`, async () => {
      const view = await setupPage(script);
      for (const press of presses) {
        await view.page.click(press);
        await settle(view.page);
      }
      const line = view.page.locator("#status");
      assert.deepEqual(
        {
          said: await line.textContent(),
          role: await line.getAttribute("role"),
          live: await line.getAttribute("aria-live"),
          readersOnly: await line.evaluate((element) => element.classList.contains("visually-hidden")),
          inFoldedPanel: await line.evaluate((element) => element.closest("[hidden]") !== null),
        },
        { said, role: "status", live: "polite", readersOnly, inFoldedPanel: false },
      );
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }
});

// What a person meets of each outcome, folded or open, read through the accessibility tree as a screen
// reader takes it: after each step, which polite regions changed and what each says there (a region
// inside the folded panel says nothing), and at the end what an eye sees: the bar's words and the
// status line when it is on screen.
describe("every outcome is said and seen, folded or open", () => {
  const kRetry = "La empresa no responde. Volveremos a intentarlo automáticamente.";
  const kNotClosed = "No se pudo cerrar la conexión. Abre de nuevo VelkorBot para continuar.";
  const kNotForgotten = "No se pudo olvidar el acceso guardado. Vuelve a intentarlo.";
  const press = (selector) => (view) => view.page.click(selector);
  const answer = (command, value) => (view) => view.release(command, value);
  // The script the native side runs in the page when forgetting the saved key failed.
  const nativeForgetFailure = (view) => view.page.evaluate((text) => (document.getElementById("status").textContent = text), kNotForgotten);
  const idle = () => undefined;
  // name, the bridge's answers, the steps, what is heard (in order), what is seen at the end
  const cases = [
    ["connecting", { open_console: { hold: true } }, [press("#toggle"), press("#submit")],
      ["Conectando con tu empresa…"], { bar: "Conectando con tu empresa", line: null }],
    ["connected", { open_console: { hold: true } }, [press("#toggle"), press("#submit"), answer("open_console", { value: null })],
      ["Conectando con tu empresa…", "Tu espacio está conectado."], { bar: "Conectado", line: null }],
    ["the automatic retry, then the panel opened", { access_saved: { value: true }, open_console: { hold: true } }, [idle, answer("open_console", { error: "La empresa no responde." }), press("#toggle")],
      ["Conectando con tu empresa…", "Revisar la conexión", kRetry], { bar: "Revisar la conexión", line: kRetry }],
    ["a second automatic retry, said again", { access_saved: { value: true }, open_console: { hold: true } },
      [idle, answer("open_console", { error: "La empresa no responde." }), (view) => view.page.clock.runFor(2_000), answer("open_console", { error: "La empresa no responde." })],
      ["Conectando con tu empresa…", "Revisar la conexión", kRetry, "Conectando con tu empresa…", "Revisar la conexión", kRetry], { bar: "Revisar la conexión", line: null }],
    ["a cancellation refused", { open_console: { hold: true }, cancel_connection: { error: "x" } }, [press("#toggle"), press("#submit"), press("#toggle")],
      ["Conectando con tu empresa…", "Revisar la conexión", kNotClosed], { bar: "Revisar la conexión", line: null }],
    ["a cancellation done", { open_console: { hold: true } }, [press("#toggle"), press("#submit"), press("#toggle")],
      ["Conectando con tu empresa…", "Sin conectar", "Tu clave abre el espacio de tu empresa."], { bar: "Sin conectar", line: "Tu clave abre el espacio de tu empresa." }],
    ["a failed start, then the panel opened", { console_address: { error: "boom" } }, [idle, press("#toggle")],
      ["Revisa la dirección y tu clave para continuar."], { bar: "Sin conectar", line: "Revisa la dirección y tu clave para continuar." }],
    ["the native side's sentence while folded", {}, [nativeForgetFailure],
      [kNotForgotten], { bar: "Sin conectar", line: null }],
    ["a refused connection, said once with the panel open", { open_console: { hold: true } }, [press("#toggle"), press("#submit"), answer("open_console", { error: "no" })],
      ["Conectando con tu empresa…", "Revisar la conexión", kGeneric], { bar: "Revisar la conexión", line: kGeneric }],
    ["linking, said once with the panel open", { link_device: { hold: true } }, [press("#toggle"), press("#signin")],
      ["Confirma en el navegador que se ha abierto."], { bar: "Sin conectar", line: "Confirma en el navegador que se ha abierto." }],
  ];
  // Runs before the page's own script, once the page's markup is read: from then on notes each polite
  // region that changes, in the order they change.
  const listen = (page) =>
    page.addInitScript(() => {
      window.__changed = [];
      const watch = new MutationObserver((records) => {
        for (const record of records) {
          const node = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
          const region = node?.closest('[aria-live="polite"]');
          if (!region) continue;
          if (!region.dataset.heardAs) region.dataset.heardAs = `region-${document.querySelectorAll("[data-heard-as]").length}`;
          if (!window.__changed.includes(region.dataset.heardAs)) window.__changed.push(region.dataset.heardAs);
        }
      });
      document.addEventListener("readystatechange", () => {
        if (document.readyState === "interactive") watch.observe(document, { subtree: true, childList: true, characterData: true });
      });
    });
  // What the regions that changed since the last look say, through the accessibility tree.
  async function hears(view) {
    const changed = await view.page.evaluate(() => window.__changed.splice(0));
    const said = [];
    for (const name of changed) said.push(ariaText(await view.page.locator(`[data-heard-as="${name}"]`).ariaSnapshot()));
    return said.filter((words) => words !== "");
  }
  const sees = (view) =>
    view.page.evaluate(() => {
      const onScreen = (element) => element !== null && element.checkVisibility() && !element.closest(".visually-hidden");
      const bar = document.getElementById("summary-label");
      const line = document.getElementById("status");
      return { bar: onScreen(bar) ? bar.textContent : null, line: onScreen(line) ? line.textContent : null };
    });

  for (const [name, script, steps, heard, seen] of cases) {
    test(`${name}: heard ${JSON.stringify(heard)}`, async () => {
      const view = await setupPage(script, { beforeGoto: listen });
      const said = [];
      for (const step of steps) {
        await step(view);
        await settle(view.page);
        said.push(...(await hears(view)));
      }
      assert.deepEqual({ heard: said, seen: await sees(view) }, { heard, seen });
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }
});

describe("automatic reconnection", () => {
  const retryScript = { access_saved: { value: true }, open_console: { error: "La empresa no responde." } };

  test("retries after 2, 4, 8, 16, 30 and 30 s", async () => {
    const view = await setupPage(retryScript);
    await settle(view.page);
    let opened = (await view.calls("open_console")).length;
    assert.equal(opened, 1, "a saved key connects at start");
    assert.equal((await view.calls("open_console"))[0].args.showChat, false);
    for (const seconds of [2, 4, 8, 16, 30, 30]) {
      await view.page.clock.runFor(seconds * 1000 - 1);
      assert.equal((await view.calls("open_console")).length, opened, `not before ${seconds} s`);
      await view.page.clock.runFor(1);
      await settle(view.page);
      opened += 1;
      assert.equal((await view.calls("open_console")).length, opened, `at ${seconds} s`);
    }
    assert.equal(await view.page.getAttribute("main", "data-expanded"), "false", "automatic failures stay collapsed");
    assert.equal(await text(view.page, "#status"), "La empresa no responde. Volveremos a intentarlo automáticamente.");
    await view.close();
  });

  test("runs only while the notch is visible", async () => {
    const view = await setupPage(retryScript);
    await settle(view.page);
    await hideNotch(view.page);
    await view.page.clock.runFor(120_000);
    assert.equal((await view.calls("open_console")).length, 1);
    await showNotch(view.page);
    await view.page.clock.runFor(2_000);
    await settle(view.page);
    assert.equal((await view.calls("open_console")).length, 2);
    await view.close();
  });

  test("typing a key stops it", async () => {
    const view = await setupPage(retryScript);
    await settle(view.page);
    await view.page.locator("#access").evaluate((input) => {
      input.value = "k";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await view.page.clock.runFor(120_000);
    assert.equal((await view.calls("open_console")).length, 1);
    await view.close();
  });

  test("velkor-settings expands the page and cancels a pending retry", async () => {
    const view = await setupPage(retryScript);
    await settle(view.page);
    await view.page.evaluate(() => document.dispatchEvent(new Event("velkor-settings")));
    await settle(view.page);
    const expands = await view.calls("expand_setup");
    assert.deepEqual(expands.at(-1).args, { expanded: true, animate: false });
    assert.equal(await view.page.isVisible("#address"), true);
    await view.page.clock.runFor(120_000);
    assert.equal((await view.calls("open_console")).length, 1);
    await view.close();
  });

  test("expanding before the start sequence ends stops its automatic connection", async () => {
    const view = await setupPage({ ...retryScript, access_saved: { hold: true } });
    await view.page.click("#toggle");
    await view.release("access_saved", { value: true });
    await settle(view.page);
    assert.equal((await view.calls("open_console")).length, 0);
    await view.close();
  });
});

describe("linking through the browser", () => {
  const cases = [
    { error: "Vinculación cancelada.", shown: "Vinculación cancelada." },
    { error: "", shown: "No se pudo vincular este ordenador. Inténtalo otra vez." },
    { error: null, shown: "No se pudo vincular este ordenador. Inténtalo otra vez." },
  ];
  for (const item of cases) {
    test(`a refusal ${JSON.stringify(item.error)} shows "${item.shown}"`, async () => {
      const view = await setupPage({ link_device: { error: item.error } });
      await view.page.click("#toggle");
      await view.page.click("#signin");
      await settle(view.page);
      assert.deepEqual((await view.calls("link_device")).map((call) => call.args), [{ address: kAddress }]);
      assert.equal(await text(view.page, "#status"), item.shown);
      assert.equal((await view.calls("open_console")).length, 0);
      await view.close();
    });
  }

  test("a successful link connects with a null key", async () => {
    const view = await setupPage({ link_device: { value: null }, open_console: { value: null } });
    await view.page.click("#toggle");
    await view.page.fill("#access", "typed");
    await view.page.click("#signin");
    await settle(view.page);
    const [open] = await view.calls("open_console");
    assert.equal(open.args.access, null);
    assert.equal(open.args.showChat, false);
    assert.equal(await text(view.page, "#status"), "Tu espacio está conectado.");
    await view.close();
  });

  test("an invalid address sends nothing", async () => {
    const view = await setupPage({ console_address: { value: "" } });
    await view.page.click("#toggle");
    await view.page.fill("#address", "no es una dirección");
    await view.page.click("#signin");
    await settle(view.page);
    assert.equal((await view.calls("link_device")).length, 0);
    await view.close();
  });
});

describe("expanding and collapsing", () => {
  test("the toggle and Escape drive expand_setup and the toggle's labels", async () => {
    const view = await setupPage();
    await view.page.focus("#toggle");
    await view.page.keyboard.press("Enter");
    await settle(view.page);
    assert.equal(await view.page.getAttribute("#toggle", "aria-expanded"), "true");
    assert.equal(await view.page.getAttribute("#toggle", "aria-label"), "Contraer");
    assert.equal(await view.page.getAttribute("main", "data-keyboard"), "true");
    assert.equal(await view.page.evaluate(() => document.activeElement.id), "access", "the address is filled, so the key takes the focus");
    await view.page.keyboard.press("Escape");
    await settle(view.page);
    assert.equal(await view.page.getAttribute("#toggle", "aria-expanded"), "false");
    assert.equal(await view.page.evaluate(() => document.activeElement.id), "toggle");
    const expands = (await view.calls("expand_setup")).map((call) => call.args.expanded);
    assert.deepEqual(expands, [false, true, false]);
    await view.close();
  });

  test("a refused expand keeps the panel as it was and says so", async () => {
    const view = await setupPage({ expand_setup: [{ value: null }, { error: "no" }] });
    await view.page.click("#toggle");
    await settle(view.page);
    assert.equal(await view.page.isVisible("#address"), false);
    assert.equal(await text(view.page, "#status"), "No se pudo abrir la configuración. Inténtalo otra vez.");
    await view.close();
  });

  test("quit asks the native side to quit", async () => {
    const view = await setupPage();
    await view.page.click("#toggle");
    await view.page.click("#quit");
    assert.equal((await view.calls("quit_app")).length, 1);
    await view.close();
  });
});

describe("the swipe on the summary bar", () => {
  test("a slow 70 px drag down expands and a drag up collapses", async () => {
    const view = await setupPage({}, { viewport: { width: 656, height: 274 } });
    const box = await view.page.locator("#summary").boundingBox();
    const x = box.x + 60;
    const y = box.y + 10;
    await view.page.mouse.move(x, y);
    await view.page.mouse.down();
    await view.page.mouse.move(x, y + 4);
    await view.page.clock.runFor(300);
    await view.page.mouse.move(x, y + 70);
    await view.page.clock.runFor(300);
    await view.page.mouse.up();
    await settle(view.page);
    assert.deepEqual((await view.calls("expand_setup")).at(-1).args, { expanded: true, animate: false });
    await view.page.mouse.move(x, y);
    await view.page.mouse.down();
    await view.page.clock.runFor(300);
    await view.page.mouse.move(x, y - 70);
    await view.page.clock.runFor(300);
    await view.page.mouse.up();
    await settle(view.page);
    assert.deepEqual((await view.calls("expand_setup")).at(-1).args, { expanded: false, animate: false });
    await view.close();
  });
});

describe("layout", () => {
  const clipped = () =>
    [...document.querySelectorAll("body *")]
      .filter((node) => node.getClientRects().length && !node.closest("[hidden], .visually-hidden, svg"))
      .filter((node) => node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflow !== "visible")
      .map((node) => node.id || node.className);
  const outside = () => {
    const { innerWidth, innerHeight } = window;
    return [...document.querySelectorAll("body *")]
      .filter((node) => node.getClientRects().length && !node.closest("[hidden], .visually-hidden"))
      .filter((node) => {
        const box = node.getBoundingClientRect();
        return box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5 || box.left < -0.5 || box.top < -0.5;
      })
      .map((node) => node.id || node.className || node.tagName);
  };

  test("the collapsed 256 x 32 notch clips no text in any connection state", async () => {
    const view = await setupPage({ open_console: [{ hold: true }] }, { viewport: { width: 256, height: 32 } });
    await view.page.evaluate(() => document.fonts.ready);
    for (const state of ["Sin conectar", "Conectando con tu empresa", "Conectado", "Revisar la conexión"]) {
      await view.page.locator("#summary-label").evaluate((node, value) => (node.textContent = value), state);
      assert.deepEqual(await view.page.evaluate(clipped), [], state);
      assert.deepEqual(await view.page.evaluate(outside), [], state);
    }
    await view.close();
  });

  test("the expanded form fits 656 x 274 whole, also while busy", async () => {
    const view = await setupPage({ open_console: { hold: true } });
    await view.page.click("#toggle");
    await view.page.evaluate(() => document.fonts.ready);
    assert.deepEqual(await view.page.evaluate(outside), []);
    assert.deepEqual(await view.page.evaluate(clipped), []);
    assert.equal(await view.page.isVisible("#quit"), true);
    await view.close();
  });

  test("the page's four fonts load from its own assets", async () => {
    const view = await setupPage();
    await view.page.click("#toggle");
    await view.page.fill("#access", "ĀāŁł");
    const loaded = await view.page.evaluate(async () => {
      await document.fonts.ready;
      await Promise.all([...document.fonts].map((face) => face.load().catch(() => face)));
      return [...document.fonts].map((face) => `${face.family} ${face.weight} ${face.status}`).sort();
    });
    assert.deepEqual(loaded, ["Inter 400 loaded", "Inter 400 loaded", "Inter Tight 600 loaded", "Inter Tight 600 loaded"]);
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });
});
