// What waits on the user in the workspace notch, in Chromium: approvals and action drafts, the
// company's lock and attachments on their way, as the notch's presentations and the updater's
// activity reports see them.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { settle, useBrowser } from "./harness.mjs";
import { kSession, openWorkspace, reply, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const noUpdates = { __VELKOR_UPDATE_VERSION: 0 };
const reports = (view) => view.actions().filter((action) => action.startsWith("update/"));
const presentations = (view) => view.actions().filter((action) => !action.includes("/"));
// Replaces a company answer while the page runs.
const answer = (page, path, value) =>
  page.evaluate(([key, entry]) => (window.__mock.script.workspace_request.table[key] = entry), [path, value]);
const requests = async (view, path) => (await view.calls("workspace_request")).filter((call) => call.args.path === path);
const kApproval = { id: "np_1", state: "pending", summary: "Abrir la hoja de cálculo" };
const kDraft = { id: "ad-7", state: "pending", title: "Enviar el informe", body: "Para: equipo" };

describe("approvals and drafts", () => {
  test("a newly pending approval opens the approvals and holds the notch open; a decision goes to the company", async () => {
    const view = await openWorkspace(shared, { globals: noUpdates });
    await waitForActions(view, 3);
    await answer(view.page, "/hosted/native-permissions", reply(200, { items: [kApproval, { ...kApproval, id: "np_2", state: "approved" }] }));
    await answer(view.page, "/hosted/action-drafts", reply(200, { items: [kDraft, { id: "../x", state: "pending" }] }));
    await view.step(3_000);
    await waitForActions(view, 4);
    assert.equal(await view.page.getAttribute("#view", "data-view"), "approvals");
    // Only pending entries with a usable id are offered.
    assert.deepEqual(await view.page.locator("[data-pending]").evaluateAll((rows) => rows.map((row) => row.dataset.pending)), ["np_1", "ad-7"]);

    // Seventy seconds without a touch: an approval keeps the notch open.
    for (let i = 0; i < 7; i += 1) await view.step(10_000);
    await view.flush(1);
    assert.equal(await view.page.getAttribute("#root", "data-expanded"), "true");

    await answer(view.page, "/hosted/native-permissions/np_1/decide", reply(200, {}));
    await answer(view.page, "/hosted/action-drafts/ad-7/decide", reply(200, {}));
    await view.page.click('[data-pending="np_1"] .approve');
    await view.page.click('[data-pending="ad-7"] .refuse');
    await settle(view.page);
    const [approved] = await requests(view, "/hosted/native-permissions/np_1/decide");
    const [discarded] = await requests(view, "/hosted/action-drafts/ad-7/decide");
    assert.deepEqual([approved.args.method, JSON.parse(approved.args.body)], ["POST", { decision: "approve" }]);
    assert.deepEqual([discarded.args.method, JSON.parse(discarded.args.body)], ["POST", { decision: "discard" }]);

    // Once nothing waits, the idle collapse counts again; the same approval seen again opens nothing.
    await answer(view.page, "/hosted/native-permissions", reply(200, { items: [] }));
    await answer(view.page, "/hosted/action-drafts", reply(200, { items: [] }));
    await view.step(3_000);
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
    await answer(view.page, "/hosted/native-permissions", reply(200, { items: [kApproval] }));
    await view.step(3_000);
    await view.flush(2);
    assert.equal(await view.page.getAttribute("#root", "data-expanded"), "false");
    assert.equal(presentations(view).at(-1), "compact-instant", "collapsed with an approval waiting is busy");
    await view.close();
  });
});

describe("busy and the activity count", () => {
  const lockedPaths = { "/hosted/worker-policy": reply(200, { locked: true }), "/hosted/desktop/policy": reply(200, { enabled: true }) };

  test("a locked workspace counts as activity, says so, and starts no desktop control", async () => {
    const view = await openWorkspace(shared, { paths: lockedPaths });
    await waitForActions(view, 4);
    assert.deepEqual(reports(view), ["update/busy"]);
    // Locked is activity for the updater but no work in the notch: it stays "peek".
    assert.deepEqual(presentations(view), ["peek-instant", "confirm-access", "peek-instant"]);
    await view.page.evaluate(() => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: "desktop" } })));
    await view.flush(2);
    assert.equal(await view.page.locator("#desktop-start").isDisabled(), true, "the start is not offered");
    await view.page.click("#desktop-start", { force: true });
    await view.flush(2);
    assert.deepEqual(await requests(view, "/hosted/desktop/policy"), []);
    await view.page.evaluate(() => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: "home" } })));
    assert.equal(await view.page.locator("#locked").count(), 1);
    await view.close();
  });

  test("the activity count and busy state by what is pending", async () => {
    // Columns: the activity report, and the collapsed presentation.
    const cases = [
      ["nothing", {}, "update/idle", "peek-instant"],
      ["an approval", { "/hosted/native-permissions": reply(200, { items: [kApproval] }) }, "update/busy", "compact-instant"],
      ["a draft only", { "/hosted/action-drafts": reply(200, { items: [kDraft] }) }, "update/idle", "compact-instant"],
      ["the lock", { "/hosted/worker-policy": reply(200, { locked: true }) }, "update/busy", "peek-instant"],
      ["a queued task", { "/hosted/tasks": reply(200, { items: [{ id: "tk-1", session_id: kSession, worker_id: `wk-${"a".repeat(32)}`, state: "queued" }] }) }, "update/busy", "compact-instant"],
    ];
    for (const [name, paths, report, presentation] of cases) {
      const view = await openWorkspace(shared, { paths });
      await waitForActions(view, 4);
      await view.flush(2);
      // A newly pending approval opens the notch; collapse it to see the bar.
      await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
      await view.flush(2);
      assert.equal(reports(view)[0], report, name);
      assert.equal(presentations(view).at(-1), presentation, name);
      await view.close();
    }
  });

  test("a file on its way to the conversation keeps the count above zero until it is sent", async () => {
    const view = await openWorkspace(shared, {
      paths: { "/hosted/sessions": reply(200, { id: kSession }), "/hosted/attachments": { hold: true } },
    });
    await waitForActions(view, 4);
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-chat")));
    await view.flush(1);
    await view.page.setInputFiles("#attach", { name: "notas.txt", mimeType: "text/plain", buffer: Buffer.from("hola ñ") });
    await view.page.locator("#uploading").waitFor();
    await view.step(10_000);
    await view.flush(2);
    assert.equal(reports(view).at(-1), "update/busy");
    assert.ok(await view.release("workspace_request", reply(200, { id: "at-1" })));
    await settle(view.page);
    assert.equal(await view.page.locator("#uploading").count(), 0);
    await view.step(10_000);
    await view.flush(2);
    assert.equal(reports(view).at(-1), "update/idle");
    const [sent] = await requests(view, "/hosted/attachments");
    const body = JSON.parse(sent.args.body);
    assert.deepEqual({ ...body, data_base64: Buffer.from(body.data_base64, "base64").toString() }, {
      session_id: kSession, name: "notas.txt", media_type: "text/plain", data_base64: "hola ñ",
    });
    await view.close();
  });
});

describe("connector authorization", () => {
  test("an authorization under way keeps the notch busy until its outcome, which opens the settings", async () => {
    const view = await openWorkspace(shared, {
      globals: noUpdates,
      paths: {
        "/hosted/connectors/mail/connect": reply(200, { link: "https://connect.velkor.dev/link/abc_123" }),
        "/hosted/connectors/connections": reply(200, { items: [{ slug: "mail", status: "pending" }] }),
      },
    });
    await waitForActions(view, 3);
    await view.page.evaluate(() => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: "settings" } })));
    await view.page.fill("#connector-slug", "mail");
    await view.page.click("#connector-connect");
    await waitForActions(view, 5);
    assert.equal(view.actions()[4], "authorize-connector/abc_123");
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
    await view.step(3_000);
    await view.flush(2);
    assert.equal(presentations(view).at(-1), "compact-instant", "still waiting for the outcome");

    await answer(view.page, "/hosted/connectors/connections", reply(200, { items: [{ slug: "mail", status: "connected" }] }));
    await view.step(3_000);
    await view.flush(2);
    assert.equal(await view.page.getAttribute("#root", "data-expanded"), "true", "the outcome opens the notch");
    await view.page.locator(".settings").waitFor();
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
    await view.flush(2);
    assert.equal(presentations(view).at(-1), "peek-instant", "no longer busy");
    await view.close();
  });
});
