// The workspace page's panels in Chromium: desktop control, folder sharing, connector
// authorization, the global shortcut and notifications, as the native side sees them.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { settle, useBrowser, waitFor } from "./harness.mjs";
import { answerPath, kCompany, kMe, kNonce, kSession, kWorker, openWorkspace, reply, task, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const noUpdates = { __VELKOR_UPDATE_VERSION: 0 };
const panel = (page, name) => page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: value } })), name);
const recordFeedback = (page) =>
  page.evaluate(() => {
    window.__feedback = [];
    window.addEventListener("velkor-ui-feedback", (event) => window.__feedback.push(event.detail.kind));
  });
const feedbackOf = (page) => page.evaluate(() => window.__feedback);
const kFolder = `lf-${"c".repeat(32)}`;

describe("desktop control", () => {
  const kCode = "P".repeat(48);
  const desktopState = (revision, extra = {}) => ({
    active: false, awaiting: false, company: "Acme", origin: kCompany, revision, session: kSession, worker: kWorker, ...extra,
  });
  const pushState = (page, detail) => page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-desktop-state", { detail: value })), detail);

  test("the panel asks for the state, starts a pairing with the company's id in base64url, and stops", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      paths: {
        "/hosted/me": reply(200, { role: "worker", subject_id: kWorker, company_id: "Acmé" }),
        "/hosted/desktop/policy": reply(200, { enabled: true }),
        "/hosted/sessions": reply(200, { id: kSession }),
        "/hosted/desktop/pairings": reply(200, { code: kCode, expires_at: Date.parse("2026-01-05T10:00:00Z") / 1000 }),
        [`/hosted/desktop/sessions/${kSession}/stop`]: reply(200, {}),
      },
    });
    await waitForActions(view, 3);
    await recordFeedback(view.page);
    await panel(view.page, "desktop");
    await waitForActions(view, 5);
    assert.deepEqual(view.actions().slice(3), ["workspace-instant", "desktop-status"]);
    await view.page.click("#desktop-start");
    await waitForActions(view, 6);
    assert.equal(view.navigations[5], `/__velkor-window__/desktop-pair/${kNonce}/${kCode}/QWNtw6k/${kWorker}/${kSession}`);

    // Only a newer revision for this worker, company and origin counts.
    await pushState(view.page, desktopState(2, { active: true, company: "Acmé" }));
    await pushState(view.page, desktopState(1, { active: false, company: "Acmé" }));
    await pushState(view.page, desktopState(3, { active: false, company: "Otra" }));
    await pushState(view.page, desktopState(4, { active: false, company: "Acmé", origin: "https://other.example" }));
    await pushState(view.page, desktopState(5, { active: true, awaiting: true, company: "Acmé" }));
    await settle(view.page);
    assert.deepEqual(await feedbackOf(view.page), ["connected"]);
    assert.equal(await view.page.locator("#desktop-status").textContent(), "VelkorBot controla tu escritorio.");
    await view.page.click("#desktop-stop");
    await waitForActions(view, 7);
    assert.equal(view.actions()[6], "desktop-stop");
    assert.ok((await view.calls("workspace_request")).some((call) => call.args.path === `/hosted/desktop/sessions/${kSession}/stop`));
    await pushState(view.page, desktopState(6, { active: false, company: "Acmé" }));
    assert.deepEqual(await feedbackOf(view.page), ["connected", "cancelled"]);
    await view.close();
  });

  test("a desktop state before the panel was ever opened counts: the bar offers stop and the updater hears busy", async () => {
    const view = await openWorkspace(shared);
    await waitForActions(view, 4);
    await recordFeedback(view.page);
    await pushState(view.page, desktopState(1, { active: true }));
    await settle(view.page);
    assert.deepEqual(await feedbackOf(view.page), ["connected"]);
    assert.ok(await view.page.locator("#stop-desktop").isVisible());
    await view.step(10_000);
    await view.flush();
    assert.equal(view.actions().filter((action) => action.startsWith("update/")).at(-1), "update/busy", view.actions().join());
    await view.close();
  });

  test("a failure's message goes when control starts or ends, and when the read that failed succeeds", async () => {
    const kFailed = "No se pudo iniciar el control del escritorio.";
    const kActive = "VelkorBot controla tu escritorio.";
    const kOff = "El control del escritorio está apagado.";
    const failStart = async (view) => {
      await view.page.click("#desktop-start");
      await waitFor(view.page, (text) => document.querySelector("#desktop-status")?.textContent === text, kFailed);
    };
    // The panel opens again (from home) while "/hosted/me" answers `me`.
    const reopen = async (view, me) => {
      await panel(view.page, "home");
      await view.page.locator(".home").waitFor();
      await answerPath(view.page, "/hosted/me", me);
      await panel(view.page, "desktop");
      await view.page.locator(".desktop").waitFor();
    };
    const failRead = async (view) => {
      await reopen(view, reply(500, { error: "unavailable" }));
      // The next task refresh renders at the latest.
      await view.step(3_000);
      await waitFor(view.page, (text) => document.querySelector("#desktop-status")?.textContent === text, kFailed);
    };
    // With control on, the failed read says nothing beside it.
    const failReadUnderWay = async (view) => {
      const reads = await view.page.evaluate(() => window.__mock.calls.filter((call) => call.args.path === "/hosted/me").length);
      await reopen(view, reply(500, { error: "unavailable" }));
      await waitFor(view.page, (before) => window.__mock.calls.filter((call) => call.args.path === "/hosted/me").length > before, reads);
      await view.step(3_000);
      assert.equal(await view.page.locator("#desktop-status").textContent(), kActive);
    };
    const push = (revision, active, awaiting = false) => async (view) => pushState(view.page, desktopState(revision, { active, awaiting }));
    // The start's policy read waits while states arrive, then fails.
    const failHeldStart = (...meanwhile) => async (view) => {
      await answerPath(view.page, "/hosted/desktop/policy", { hold: true });
      await view.page.click("#desktop-start");
      await waitFor(view.page, () => window.__mock.calls.some((call) => call.args.path === "/hosted/desktop/policy"));
      for (const step of meanwhile) await step(view);
      assert.ok(await view.release("workspace_request", reply(503, { error: "unavailable" })));
      await waitFor(view.page, () => document.querySelector("#desktop-start")?.disabled !== true);
    };
    // name, steps after the panel first opened, then the status text and the button shown
    const cases = [
      ["a failed start, then control starts", [failStart, push(1, true)], kActive, "#desktop-stop"],
      ["a failed start, then control starts and ends", [failStart, push(1, true), push(2, false)], kOff, "#desktop-start"],
      ["control on, a failed read on opening again, then control ends", [push(1, true), failReadUnderWay, push(2, false)], kOff, "#desktop-start"],
      ["control on and a failed read on opening again", [push(1, true), failReadUnderWay], kActive, "#desktop-stop"],
      ["a failed read on opening, then control starts", [failRead, push(1, true)], kActive, "#desktop-stop"],
      ["a failed read on opening, then the next opening reads it", [failRead, (view) => reopen(view, reply(200, kMe))], kOff, "#desktop-start"],
      ["a failed start stays while control stays off", [failStart, push(1, false)], kFailed, "#desktop-start"],
      ["a start whose policy read fails after control started", [failHeldStart(push(1, true))], kActive, "#desktop-stop"],
      ["a start whose policy read fails after control awaited", [failHeldStart(push(1, false, true))], "Esperando tu permiso…", "#desktop-stop"],
      ["a start whose policy read fails after control started and ended", [failHeldStart(push(1, true), push(2, false))], kOff, "#desktop-start"],
      ["a start whose policy read fails while control stays off", [failHeldStart(push(1, false))], kFailed, "#desktop-start"],
    ];
    for (const [name, steps, text, button] of cases) {
      const view = await openWorkspace(shared, {
        globals: noUpdates,
        paths: { "/hosted/desktop/policy": reply(200, { enabled: true }), "/hosted/sessions": reply(200, { id: kSession }), "/hosted/desktop/pairings": reply(500, {}) },
      });
      await waitForActions(view, 3);
      await panel(view.page, "desktop");
      await waitForActions(view, 5);
      for (const step of steps) await step(view);
      await settle(view.page);
      assert.equal(await view.page.locator("#desktop-status").textContent(), text, name);
      assert.equal(await view.page.locator(button).count(), 1, name);
      await view.close();
    }
  });

  test("a disabled policy ends with permission_denied and pairs nothing", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates, paths: { "/hosted/desktop/policy": reply(200, { enabled: false }) } });
    await waitForActions(view, 3);
    await recordFeedback(view.page);
    await panel(view.page, "desktop");
    await waitForActions(view, 5);
    await view.page.click("#desktop-start");
    await view.flush();
    assert.deepEqual(await feedbackOf(view.page), ["permission_denied"]);
    assert.equal(view.actions().some((action) => action.startsWith("desktop-pair")), false);
    assert.equal((await view.calls("workspace_request")).some((call) => call.args.path === "/hosted/desktop/pairings"), false);
    await view.close();
  });
});

describe("folders", () => {
  const folderState = (extra = {}) => ({
    enabled: true, error: null, folders: [{ id: kFolder, name: "Informes", state: "ready" }], online: true, picking: false, platform: "linux", worker: kWorker, ...extra,
  });

  test("status on mount, then the native list; add and remove carry the worker and their argument", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      paths: { "/hosted/desktop/files": reply(200, { items: [] }), "/hosted/desktop/files/pairings": reply(200, { code: "F".repeat(40) }) },
    });
    await waitForActions(view, 3);
    await panel(view.page, "files");
    await waitForActions(view, 5);
    // The panel's status request and its presentation, in either order.
    assert.deepEqual(view.navigations.slice(3).sort(), [`/__velkor-window__/folders-status/${kNonce}/${kWorker}`, "/__velkor-window__/workspace-instant"]);
    await view.page.evaluate((detail) => window.dispatchEvent(new CustomEvent("velkor-local-folders", { detail })), folderState());
    await settle(view.page);
    assert.equal(await view.page.locator(`[data-folder="${kFolder}"]`).count(), 1);
    await view.step(1_600);
    assert.equal(await view.page.locator("#folders-app-needed").count(), 0, "the native state arrived in time");
    await view.page.click(`[data-folder="${kFolder}"] .remove`);
    await waitForActions(view, 6);
    assert.equal(view.navigations[5], `/__velkor-window__/folders-remove/${kNonce}/${kWorker}/${kFolder}`);
    await view.page.click("#folders-add");
    await waitForActions(view, 7);
    assert.equal(view.navigations[6], `/__velkor-window__/folders-add/${kNonce}/${kWorker}/${"F".repeat(40)}`);
    await view.close();
  });

  test("without a native answer in 1.5 s the panel says the app is needed; invalid states are ignored", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates, paths: { "/hosted/desktop/files": reply(200, { items: [] }) } });
    await waitForActions(view, 3);
    await panel(view.page, "files");
    await waitForActions(view, 5);
    await view.page.evaluate((detail) => window.dispatchEvent(new CustomEvent("velkor-local-folders", { detail })), folderState({ platform: "windows95" }));
    await view.step(1_400);
    assert.equal(await view.page.locator("#folders-app-needed").count(), 0);
    await view.step(200);
    assert.equal(await view.page.locator("#folders-app-needed").count(), 1);
    await view.close();
  });

  test("folder actions refuse malformed arguments without navigating", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates });
    await waitForActions(view, 3);
    const outcomes = await view.page.evaluate(async ([worker, folder]) => {
      const { foldersAction } = await import("/src/workspace/native.js");
      const attempt = (action, args) => {
        try {
          foldersAction(action, args);
          return "sent";
        } catch (error) {
          return error.message;
        }
      };
      return {
        settingsFiles: attempt("settings", ["files"]),
        settingsOther: attempt("settings", ["everything"]),
        settingsWorker: attempt("settings", [worker]),
        addShortCode: attempt("add", [worker, "x".repeat(31)]),
        removeBadId: attempt("remove", [worker, "lf-XYZ"]),
        statusTwoArgs: attempt("status", [worker, folder]),
      };
    }, [kWorker, kFolder]);
    assert.deepEqual(outcomes, {
      settingsFiles: "sent",
      settingsOther: "native-folders-unavailable",
      settingsWorker: "native-folders-unavailable",
      addShortCode: "native-folders-unavailable",
      removeBadId: "native-folders-unavailable",
      statusTwoArgs: "native-folders-unavailable",
    });
    await view.close();
  });
});

describe("connector authorization", () => {
  test("a service link goes through the app; any other link never becomes a special address", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      paths: {
        "/hosted/connectors/mail/connect": reply(200, { link: "https://connect.velkor.dev/link/abc_123" }),
        "/hosted/connectors/drive/connect": reply(200, { link: "https://elsewhere.example/link/abc" }),
      },
    });
    await waitForActions(view, 3);
    await recordFeedback(view.page);
    await panel(view.page, "settings");
    await waitForActions(view, 4);
    await view.page.fill("#connector-slug", "mail");
    await view.page.click("#connector-connect");
    await waitForActions(view, 5);
    assert.equal(view.actions()[4], "authorize-connector/abc_123");
    assert.equal(await view.page.locator("#connector-copy").count(), 1);
    // Any https link the app does not take opens in a new browsing context of its own.
    const popup = view.page.context().waitForEvent("page");
    await view.page.fill("#connector-slug", "drive");
    await view.page.click("#connector-connect");
    const opened = await popup;
    await view.flush();
    assert.equal(view.actions().filter((action) => action.startsWith("authorize-connector")).length, 1);
    assert.equal(await opened.evaluate(() => window.opener), null, "a new browsing context without opener");
    assert.deepEqual(await feedbackOf(view.page), ["awaiting_oauth", "awaiting_oauth"]);
    await view.close();
  });
});

describe("connector links", () => {
  test("only a link that passed the check is offered for copying", async () => {
    const kLink = "https://connect.velkor.dev/link/abc_123";
    // name, the company's answer to the connect, whether the app is asked to authorize
    const cases = [
      ["no link", reply(200, {}), false],
      ["a null link", reply(200, { link: null }), false],
      ["a number for a link", reply(200, { link: 7 }), false],
      ["an http link", reply(200, { link: "http://connect.velkor.dev/link/abc_123" }), false],
      ["a link with a password", reply(200, { link: "https://a:b@elsewhere.example/link/abc" }), false],
      ["a failed connect", reply(503, { error: "unavailable" }), false],
    ];
    for (const [name, answer] of cases) {
      const view = await openWorkspace(shared, { globals: noUpdates, paths: { "/hosted/connectors/mail/connect": reply(200, { link: kLink }), "/hosted/connectors/bad/connect": answer } });
      await waitForActions(view, 3);
      await recordFeedback(view.page);
      await panel(view.page, "settings");
      await waitForActions(view, 4);
      await view.page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      // A good link first: the failed authorization after it takes its offer away.
      await view.page.fill("#connector-slug", "mail");
      await view.page.click("#connector-connect");
      await view.page.locator("#connector-copy").waitFor();
      await view.page.fill("#connector-slug", "bad");
      await view.page.click("#connector-connect");
      await waitFor(view.page, () => window.__feedback.length === 2);
      assert.deepEqual(await feedbackOf(view.page), ["awaiting_oauth", "attention"], name);
      assert.equal(await view.page.locator("#connector-copy").count(), 0, name);
      await view.flush(1);
      assert.deepEqual(view.actions().filter((action) => action.startsWith("authorize-connector")), ["authorize-connector/abc_123"], name);
      await view.close();
    }
  });
});

describe("shortcut", () => {
  test("recording ends when settings is left in any way; keys typed elsewhere stay keys", async () => {
    // name, how settings is left
    const cases = [
      ["another tab", (view) => view.page.evaluate(() => document.querySelector('nav [data-view="home"]').click())],
      ["the notch moving to another view", (view) => panel(view.page, "chat")],
      ["a collapse", (view) => view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")))],
      // An arrival leaves an open notch where it is: it opens a folded one onto the approvals.
      ["a new approval", async (view) => {
        await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
        await answerPath(view.page, "/hosted/native-permissions", reply(200, { items: [{ id: "np_1", state: "pending", summary: "Abrir" }] }));
        await view.step(3_000);
        await view.page.locator(".approvals").waitFor();
      }],
    ];
    for (const [name, leave] of cases) {
      const view = await openWorkspace(shared, { globals: noUpdates, paths: { "/hosted/native-permissions": reply(200, { items: [] }) } });
      await waitForActions(view, 3);
      await panel(view.page, "settings");
      await view.page.locator("#shortcut-record").waitFor();
      await view.page.evaluate(() => document.querySelector("#shortcut-record").click());
      await view.page.locator('#shortcut-record[aria-pressed="true"]').waitFor();
      await leave(view);
      await panel(view.page, "chat");
      await view.page.locator("#prompt").waitFor();
      await view.page.click("#prompt");
      await view.page.keyboard.press("Control+z");
      await view.page.keyboard.type("ac");
      await view.flush(2);
      assert.equal(view.actions().filter((action) => action.startsWith("shortcut/")).length, 0, name);
      assert.equal(await view.page.evaluate(() => localStorage.getItem("velkor-notch.shortcut")), null, name);
      assert.equal(await view.page.inputValue("#prompt"), "ac", `${name}: the keys reached the prompt`);
      await panel(view.page, "settings");
      await view.page.locator("#shortcut-record").waitFor();
      assert.equal(await view.page.getAttribute("#shortcut-record", "aria-pressed"), "false", name);
      await view.close();
    }
  });


  test("recording stores the label and tells the app; reset sends default; a stored label is re-sent at start", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates });
    await waitForActions(view, 3);
    await panel(view.page, "settings");
    await waitForActions(view, 4);
    assert.equal(await view.page.locator("#shortcut-label").textContent(), "Ctrl+Space");
    await view.page.click("#shortcut-record");
    await view.page.keyboard.press("Shift");
    await view.page.keyboard.press("Control+Alt+KeyK");
    await waitForActions(view, 5);
    assert.equal(view.actions()[4], "shortcut/Ctrl+Alt+K");
    assert.equal(await view.page.evaluate(() => localStorage.getItem("velkor-notch.shortcut")), "Ctrl+Alt+K");
    const shortcuts = () => view.actions().filter((action) => action.startsWith("shortcut/"));
    await view.page.click("#shortcut-record");
    await view.page.keyboard.press("KeyJ");
    await view.flush();
    // Refused: no shortcut goes to the app (the notch may grow to show why).
    assert.deepEqual(shortcuts(), ["shortcut/Ctrl+Alt+K"], "a key without a modifier is refused");
    const beforeReset = view.actions().length;
    await view.page.click("#shortcut-reset");
    await waitForActions(view, beforeReset + 1);
    assert.equal(view.actions()[beforeReset], "shortcut/default");
    await view.page.evaluate(() => localStorage.setItem("velkor-notch.shortcut", "Super+F5"));
    const atReload = view.actions().length;
    await view.page.reload();
    await waitForActions(view, atReload + 3);
    assert.deepEqual(view.actions().slice(atReload, atReload + 3), ["peek-instant", "confirm-access", "peek-instant"]);
    await view.flush();
    assert.ok(view.actions().slice(atReload).includes("shortcut/Super+F5"), view.actions().join());
    await view.close();
  });
});

describe("settings", () => {
  test("signing out reports signed-out to the updater once, then navigates sign-out", async () => {
    const view = await openWorkspace(shared);
    await waitForActions(view, 4);
    await panel(view.page, "settings");
    await waitForActions(view, 5);
    await view.page.selectOption("#language", "en");
    assert.equal(await view.page.evaluate(() => localStorage.getItem("velkor-central.lang")), "en");
    await view.page.click("#sign-out");
    await waitForActions(view, 7);
    await view.step(30_000);
    await view.flush();
    assert.deepEqual(view.actions().slice(5), ["update/signed-out", "sign-out"]);
    await view.close();
  });
});

describe("notifications", () => {
  const status = (enabled, authorization = "authorized") => ({ value: { authorization, enabled, supported: true } });

  test("two results in one snapshot give one offer now and the next after 10 s", async () => {
    const elsewhere = (n, state, result) => ({ ...task(n, state, result), session_id: `ss-${"e".repeat(32)}` });
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      handshake: { notifications_supported: true },
      script: { workspace_notifications: status(true), workspace_notify: { value: "submitted" } },
      paths: {
        "/hosted/tasks": [
          reply(200, { items: [elsewhere(1, "running"), elsewhere(2, "running"), task(3, "running")] }),
          reply(200, { items: [elsewhere(1, "completed", "Uno"), elsewhere(2, "failed"), task(3, "completed", "Tres")] }),
        ],
      },
    });
    await waitForActions(view, 4);
    await view.step(3_000);
    await view.step(1_000);
    const first = await view.calls("workspace_notify");
    assert.deepEqual(first.map((call) => call.args.reference.task_id), [task(1).id]);
    await view.step(8_000);
    assert.equal((await view.calls("workspace_notify")).length, 1, "not before 10 s");
    await view.step(2_000);
    const both = await view.calls("workspace_notify");
    assert.deepEqual(both.map((call) => call.args.reference.task_id), [task(1).id, task(2).id]);
    await view.close();
  });

  test("a result the user has already seen is not offered", async () => {
    const elsewhere = (n, state, result) => ({ ...task(n, state, result), session_id: `ss-${"e".repeat(32)}` });
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      handshake: { notifications_supported: true },
      script: { workspace_notifications: status(true), workspace_notify: { value: "submitted" } },
      paths: {
        "/hosted/tasks": [
          reply(200, { items: [elsewhere(1, "running"), elsewhere(2, "running"), task(3, "running")] }),
          reply(200, { items: [elsewhere(1, "completed", "Uno"), elsewhere(2, "completed", "Dos"), task(3, "completed", "Tres")] }),
        ],
      },
    });
    const key = `velkor.notices.v1:${encodeURIComponent(kCompany)}:${kWorker}`;
    await view.page.evaluate(([name, id]) => localStorage.setItem(name, JSON.stringify({ version: 1, ids: [id] })), [key, task(1).id]);
    await view.page.reload();
    await waitForActions(view, 7);
    await view.step(3_000);
    await view.step(1_000);
    await view.step(10_000);
    const offered = (await view.calls("workspace_notify")).map((call) => call.args.reference.task_id);
    assert.deepEqual(offered, [task(2).id]);
    // The result that opened in the chat is now stored as seen too.
    const stored = JSON.parse(await view.page.evaluate((name) => localStorage.getItem(name), key));
    assert.deepEqual(stored, { version: 1, ids: [task(1).id, task(3).id] });
    await view.close();
  });

  test("mount asks for the status, a stored wish turns them on again, and only the chat not in view is offered", async () => {
    const other = { ...task(1, "running"), session_id: `ss-${"d".repeat(32)}` };
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      handshake: { notifications_supported: true },
      script: {
        workspace_notifications: [status(false), status(true)],
        workspace_notify: { value: "submitted" },
      },
      paths: {
        "/hosted/tasks": [
          reply(200, { items: [other, task(2, "running")] }),
          reply(200, { items: [{ ...other, state: "completed", result: "Listo" }, task(2, "completed", "Hecho")] }),
        ],
      },
    });
    await view.page.evaluate((worker) => localStorage.setItem(`velkor-notify:${worker}`, "1"), kWorker);
    await view.page.reload();
    await waitForActions(view, 6);
    await view.step(3_000);
    await view.step(1_000);
    await view.flush(2);
    const configured = (await view.calls("workspace_notifications")).map((call) => [call.args.workerId, call.args.enabled]);
    assert.deepEqual(configured, [[kWorker, null], [kWorker, true]]);
    // The second task's chat opened with its result; the first is the one to tell about.
    const offers = await view.calls("workspace_notify");
    assert.equal(offers.length, 1);
    assert.deepEqual(offers[0].args.reference, { worker_id: kWorker, session_id: other.session_id, task_id: other.id });
    assert.equal(offers[0].args.language, "es");
    await view.close();
  });
});
