// The workspace page's bridge in Chromium: the handshake, the bridge functions it defines, the
// page-side request checks, and start-up's use of the access value and of a 401.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { settle, useBrowser, waitFor } from "./harness.mjs";
import { kNonce, kWorker, handshakeAnswer, openWorkspace, reply, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);

const bridgeGlobals = () =>
  ["__VELKOR_WORKSPACE_REQUEST", "__VELKOR_WORKSPACE_SAVE", "__VELKOR_WORKSPACE_NOTIFICATIONS", "__VELKOR_WORKSPACE_SHARE"].filter(
    (name) => name in window,
  );

describe("handshake", () => {
  test("only an answer that passes every check defines the bridge", async () => {
    const cases = [
      ["valid", {}, true],
      ["an extra key", { extra: 1 }, false],
      ["protocol 4", { protocol: 4 }, false],
      ["another page version", { ui_version: "0.1.22" }, false],
      ["an origin with a fragment", { origin: "https://acme.example/#x" }, false],
      ["an origin with a user", { origin: "https://me@acme.example" }, false],
      ["a short nonce", { nonce: "abc" }, false],
      ["sharing as text", { share_supported: "yes" }, false],
    ];
    for (const [name, change, defined] of cases) {
      const view = await openWorkspace(shared, { handshake: change });
      await settle(view.page);
      const [call] = await view.calls("workspace_handshake");
      assert.deepEqual(call.args, { protocol: 3, uiVersion: "0.1.21" }, name);
      assert.equal(await view.page.evaluate(() => typeof window.__VELKOR_WORKSPACE_REQUEST === "function"), defined, name);
      if (!defined) {
        assert.deepEqual(await view.page.evaluate(bridgeGlobals), [], name);
        // Without the bridge the company is never asked; the page still renders.
        assert.deepEqual(await view.calls("workspace_request"), [], name);
        assert.equal(await view.page.locator("#corner").textContent(), "Reintentar conexión", name);
      }
      assert.deepEqual(await view.errors(), [], name);
      await view.close();
    }
  });

  test("the functions follow the two support flags and are frozen in place", async () => {
    const cases = [
      [false, false, ["__VELKOR_WORKSPACE_REQUEST", "__VELKOR_WORKSPACE_SAVE"]],
      [true, false, ["__VELKOR_WORKSPACE_REQUEST", "__VELKOR_WORKSPACE_SAVE", "__VELKOR_WORKSPACE_NOTIFICATIONS"]],
      [false, true, ["__VELKOR_WORKSPACE_REQUEST", "__VELKOR_WORKSPACE_SAVE", "__VELKOR_WORKSPACE_SHARE"]],
      [true, true, ["__VELKOR_WORKSPACE_REQUEST", "__VELKOR_WORKSPACE_SAVE", "__VELKOR_WORKSPACE_NOTIFICATIONS", "__VELKOR_WORKSPACE_SHARE"]],
    ];
    for (const [notifications, share, names] of cases) {
      const view = await openWorkspace(shared, {
        handshake: { notifications_supported: notifications, share_supported: share },
        script: { workspace_notifications: { value: { authorization: "not_determined", enabled: false, supported: true } } },
      });
      await settle(view.page);
      const label = `notifications ${notifications}, share ${share}`;
      assert.deepEqual(await view.page.evaluate(bridgeGlobals), names, label);
      const sealed = await view.page.evaluate((list) =>
        list.every((name) => {
          const descriptor = Object.getOwnPropertyDescriptor(window, name);
          const before = window[name];
          try {
            window[name] = () => "replaced";
          } catch {
            // Strict code would throw; the page's is not.
          }
          return !descriptor.writable && !descriptor.configurable && Object.isFrozen(before) && window[name] === before;
        }), names);
      assert.equal(sealed, true, label);
      await view.close();
    }
  });
});

describe("workspace address", () => {
  test("a malformed address stops the page before the handshake", async () => {
    for (const address of ["https://acme.example/", "https://acme.example/?a=1#/pelmo-notch", "http://acme.example/#/pelmo-notch", "https://u:p@acme.example/#/pelmo-notch", 42]) {
      const view = await openWorkspace(shared, { globals: { __VELKOR_WORKSPACE_ADDRESS: address } });
      await settle(view.page);
      assert.deepEqual(view.problems, ["pageerror: workspace-origin-refused"], String(address));
      assert.deepEqual(await view.calls(), [], String(address));
      await view.close();
    }
  });
});

describe("request checks", () => {
  test("a refused path, query or accept never reaches the command", async () => {
    const view = await openWorkspace(shared);
    await waitForActions(view, 3);
    const sentBefore = (await view.calls("workspace_request")).length;
    const outcomes = await view.page.evaluate(async () => {
      const request = window.__VELKOR_WORKSPACE_REQUEST;
      const cases = {
        "dot segments": ["/hosted/sessions/../me"],
        fragment: ["/hosted/me#top"],
        "repeated key": ["/hosted/task-page?limit=1&limit=2"],
        "unlisted key": ["/hosted/task-page?page=1"],
        "empty value": ["/hosted/task-page?limit="],
        "bare question mark": ["/hosted/me?"],
        "two question marks": ["/hosted/task-page?limit=1?newest=1"],
        "query on a row without keys": ["/hosted/me?x=1"],
        "wrong accept": ["/hosted/me", { headers: { Accept: "text/html" } }],
        "4097 characters": [`/hosted/sessions/${"a".repeat(4097 - 17)}`],
        "placeholder too long": [`/hosted/sessions/${"a".repeat(129)}`],
        "method not allowed": ["/hosted/me", { method: "PATCH" }],
        "method not in the row": ["/hosted/me", { method: "DELETE" }],
        "outside /hosted/": ["/api/me"],
        backslash: ["/hosted/sessions/a\\b"],
        "body not text": ["/hosted/sessions", { method: "POST", body: { a: 1 } }],
      };
      const results = {};
      for (const [name, [path, options]] of Object.entries(cases)) {
        results[name] = await request(path, options).then(() => "sent", (error) => error.message);
      }
      results.length = cases["4097 characters"][0].length;
      return results;
    });
    const { length, ...refusals } = outcomes;
    assert.equal(length, 4097);
    for (const [name, outcome] of Object.entries(refusals)) assert.equal(outcome, "workspace-request-refused", name);
    assert.equal((await view.calls("workspace_request")).length, sentBefore);
    await view.close();
  });

  test("a repeated state key passes, the method is upper-cased, and 204 has no body", async () => {
    const view = await openWorkspace(shared, { paths: { "/hosted/task-page": reply(204, { ignored: true }) } });
    await waitForActions(view, 3);
    const answer = await view.page.evaluate(async () => {
      const response = await window.__VELKOR_WORKSPACE_REQUEST("/hosted/task-page?state=running&state=queued&limit=5", { method: "get" });
      return { status: response.status, body: await response.text(), ok: response.ok };
    });
    assert.deepEqual(answer, { status: 204, body: "", ok: true });
    const sent = (await view.calls("workspace_request")).at(-1);
    assert.deepEqual(sent.args, {
      nonce: kNonce,
      path: "/hosted/task-page?state=running&state=queued&limit=5",
      method: "GET",
      accept: "application/json",
      body: null,
    });
    await view.close();
  });

  test("malformed answers are refused and an abort rejects with its reason", async () => {
    const view = await openWorkspace(shared);
    await waitForActions(view, 3);
    const outcome = await view.page.evaluate(async () => {
      const request = window.__VELKOR_WORKSPACE_REQUEST;
      const early = new AbortController();
      early.abort(new Error("gone early"));
      const first = await request("/hosted/me", { signal: early.signal }).then(() => "sent", (error) => error.message);
      const late = new AbortController();
      const pending = request("/hosted/runtimes", { signal: late.signal }).then(() => "answered", (error) => error.message);
      late.abort(new Error("gone late"));
      return [first, await pending];
    });
    assert.deepEqual(outcome, ["gone early", "gone late"]);
    await view.close();

    for (const bad of [
      { status: 199, content_type: "", bytes: [] },
      { status: 200, content_type: "text/plain", bytes: [256] },
      { status: 200, content_type: "text/plain", bytes: [], extra: true },
      "not an object",
    ]) {
      const refused = await openWorkspace(shared, { paths: { "/hosted/runtimes": { value: bad } } });
      await waitForActions(refused, 3);
      const text = await refused.page.evaluate(() =>
        window.__VELKOR_WORKSPACE_REQUEST("/hosted/runtimes").then(() => "accepted", (error) => error.message));
      assert.equal(text, "workspace-response-refused", JSON.stringify(bad));
      await refused.close();
    }
  });
});

describe("saving and sharing", () => {
  test("the save command gets a cleaned name and the bytes; sizes outside 1 byte to 8 MiB are refused", async () => {
    const view = await openWorkspace(shared, { script: { workspace_save: { value: "saved" } } });
    await waitForActions(view, 3);
    const outcomes = await view.page.evaluate(async () => {
      const save = window.__VELKOR_WORKSPACE_SAVE;
      return {
        direct: await save("informe.md", new Uint8Array([104, 105])),
        badName: await save("a/b", new Uint8Array([1])).catch((error) => error.message),
        empty: await save("x.md", new Uint8Array()).catch((error) => error.message),
        large: await save("x.md", new Uint8Array(8 * 1024 * 1024 + 1)).catch((error) => error.message),
      };
    });
    assert.deepEqual(outcomes, { direct: "saved", badName: "workspace-save-refused", empty: "workspace-save-refused", large: "workspace-save-refused" });
    const [call] = await view.calls("workspace_save");
    assert.deepEqual(call.args, { nonce: kNonce, name: "informe.md", bytes: [104, 105] });
    await view.close();
  });

  test("sharing sends the hash of the text and refuses bytes that are not text", async () => {
    const view = await openWorkspace(shared, { handshake: { share_supported: true }, script: { workspace_share: { value: "opened" } } });
    await waitForActions(view, 3);
    const outcomes = await view.page.evaluate(async () => {
      const share = window.__VELKOR_WORKSPACE_SHARE;
      return {
        text: await share("nota.md", new TextEncoder().encode("hola")),
        nul: await share("nota.md", new Uint8Array([104, 0])).catch((error) => error.message),
        invalid: await share("nota.md", new Uint8Array([0xff, 0xfe])).catch((error) => error.message),
        unwanted: await share("nota.md", new TextEncoder().encode("hola"), () => false),
      };
    });
    assert.deepEqual(outcomes, { text: "opened", nul: "workspace-share-refused", invalid: "workspace-share-refused", unwanted: "cancelled" });
    const calls = await view.calls("workspace_share");
    assert.equal(calls.length, 1);
    assert.equal(calls[0].args.sha256, "b221d9dbb083a7f33428d7c2a3c3198ae925614d70210e28716ccaa7cd4ddb79");
    await view.close();
  });
});

describe("start-up", () => {
  test("the access value leaves the window on the first attempt and retries keep using it", async () => {
    const view = await openWorkspace(shared, { paths: { "/hosted/me": [reply(503, {}), reply(200, { role: "worker", subject_id: kWorker, company_id: "Acme" })] } });
    await waitForActions(view, 1);
    await settle(view.page);
    assert.equal(await view.page.evaluate(() => "__VELKOR_INITIAL_ACCESS" in window), false);
    assert.equal(await view.page.locator("#corner").textContent(), "Reintentar conexión");
    // The first retry waits 2 s.
    await view.step(1_900);
    assert.equal((await view.calls("workspace_request")).filter((call) => call.args.path === "/hosted/me").length, 1);
    await view.step(200);
    const actions = await waitForActions(view, 2);
    assert.deepEqual(actions.slice(0, 2), ["peek-instant", "confirm-access"]);
    await view.close();
  });

  test("without an access value nothing is asked and nothing retries", async () => {
    const view = await openWorkspace(shared, { globals: { __VELKOR_INITIAL_ACCESS: "" } });
    await waitForActions(view, 1);
    await view.step(60_000);
    assert.deepEqual(await view.calls("workspace_request"), []);
    assert.equal(await view.page.locator("#corner").textContent(), "Conectar");
    await view.close();
  });

  test("a 401 signs out once, whether at the compatibility check or later", async () => {
    const first = await openWorkspace(shared, { paths: { "/hosted/compatibility": reply(401, {}) } });
    await waitForActions(first, 2);
    await first.step(120_000);
    await first.flush();
    assert.deepEqual(first.actions(), ["peek-instant", "sign-out"]);
    await first.close();

    const later = await openWorkspace(shared, { paths: { "/hosted/tasks": [reply(200, { items: [] }), reply(401, {})] } });
    await waitForActions(later, 4);
    for (let i = 0; i < 4; i += 1) await later.step(3_000);
    await later.flush();
    assert.equal(later.actions().filter((action) => action === "sign-out").length, 1, later.actions().join());
    await later.close();
  });

  test("the compatibility check gives up after 8 s, or the room a test build gives it", async () => {
    const cases = [
      ["no room", {}, 8_000],
      ["three times", { __VELKOR_TIMEOUT_ROOM: 3 }, 24_000],
      ["a room below one", { __VELKOR_TIMEOUT_ROOM: 0.5 }, 8_000],
    ];
    const asked = () => window.__mock.held().some((args) => args.path === "/hosted/compatibility");
    const corner = (view) => view.page.locator("#corner").textContent();
    // A check that gave up is asked again after 2 s.
    const checks = async (view) => (await view.calls("workspace_request")).filter((call) => call.args.path === "/hosted/compatibility").length;
    for (const [name, globals, at] of cases) {
      const view = await openWorkspace(shared, { globals, paths: { "/hosted/compatibility": { hold: true } } });
      await waitFor(view.page, asked);
      await view.step(at - 1);
      assert.equal(await checks(view), 1, `${name}: the check gave up before ${at} ms`);
      assert.notEqual(await corner(view), "Reintentar conexión", name);
      await view.step(1);
      assert.equal(await corner(view), "Reintentar conexión", name);
      await view.close();
    }
  });

  test("a 404 from the compatibility check offers the update card instead of retrying", async () => {
    const view = await openWorkspace(shared, { paths: { "/hosted/compatibility": reply(404, {}) } });
    await waitForActions(view, 1);
    assert.equal(await view.page.locator("#corner").textContent(), "Revisar actualización");
    await view.page.click("#corner");
    await view.flush();
    assert.deepEqual(view.actions(), ["peek-instant", "expand-instant"]);
    assert.match(await view.page.locator("#incompatible").textContent(), /La app y Brantor necesitan versiones compatibles/);
    await view.page.click("#review-connection");
    await view.flush();
    assert.equal(view.actions().at(-1), "settings");
    await view.close();
  });
});
