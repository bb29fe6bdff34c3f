// The workspace page under test: the globals the app injects, company answers by path, and the
// special addresses recorded and aborted as the app's navigation guard cancels them.
import { openPage, settle, until } from "./harness.mjs";

export const kCompany = "https://acme.example";
export const kNonce = "0123456789abcdef0123456789abcdef";
export const kWorker = `wk-${"a".repeat(32)}`;
export const kSession = `ss-${"b".repeat(32)}`;

export const kGlobals = {
  __VELKOR_NATIVE_NONCE: kNonce,
  __VELKOR_NATIVE_VISIBLE: true,
  __VELKOR_NATIVE_CONTROL_VERSION: 3,
  __VELKOR_CONNECTOR_AUTHORIZATION_VERSION: 1,
  __VELKOR_UPDATE_VERSION: 1,
  __VELKOR_LOCAL_DESKTOP_VERSION: 2,
  __VELKOR_NOTCH_FIT_VERSION: 1,
  __VELKOR_WORKSPACE_ADDRESS: `${kCompany}/#/pelmo-notch`,
  __VELKOR_INITIAL_ACCESS: "clave-1",
};

export const handshakeAnswer = (extra = {}) => ({
  protocol: 3,
  ui_version: "0.1.21",
  origin: kCompany,
  nonce: kNonce,
  share_supported: false,
  notifications_supported: false,
  ...extra,
});

// A workspace_request answer.
export function reply(status, body, type = "application/json") {
  const text = body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body);
  return { value: { status, content_type: type, bytes: [...Buffer.from(text)] } };
}

export const kCompatible = {
  api_version: "1.4.0",
  capabilities: ["workspace.http.v1"],
  client_protocol_max: 1,
  client_protocol_min: 1,
  protocol_version: 1,
};
export const kMe = { role: "worker", subject_id: kWorker, company_id: "Acme" };

export function task(n, state, result = "") {
  return { id: `tk-${String(n).padStart(32, "0")}`, session_id: kSession, worker_id: kWorker, state, result };
}

// Company answers by path; `paths` adds to or replaces the defaults.
export function company(paths = {}) {
  return {
    route: "path",
    table: {
      "/hosted/compatibility": reply(200, kCompatible),
      "/hosted/me": reply(200, kMe),
      "/hosted/tasks": reply(200, { items: [] }),
      "*": reply(404, { error: "not_found" }),
      ...paths,
    },
  };
}

// Changes the company's answer for a path from the next request on.
export const answerPath = (page, path, answer) =>
  page.evaluate(([where, what]) => {
    window.__mock.script.workspace_request.table[where] = what;
  }, [path, answer]);

// Opens the workspace page as the app does and records every special address it navigates to.
export async function openWorkspace(shared, options = {}) {
  const navigations = [];
  const recorded = [];
  const view = await openPage(shared.browser, shared.server.origin, "/native-workspace.html#/pelmo-notch", {
    viewport: { width: 656, height: 168 },
    ...options,
    globals: { ...kGlobals, ...(options.globals ?? {}) },
    script: {
      workspace_handshake: { value: handshakeAnswer(options.handshake) },
      workspace_request: company(options.paths),
      ...(options.script ?? {}),
    },
    beforeGoto: async (page) => {
      // Counts the navigations the page starts to other documents, and keeps the last one's
      // address, so that a flush can wait until the recorder has seen them.
      await page.addInitScript(() => {
        window.__navigationsStarted = { count: 0, last: null };
        navigation.addEventListener("navigate", (event) => {
          if (event.destination.sameDocument) return;
          window.__navigationsStarted.count += 1;
          window.__navigationsStarted.last = event.destination.url;
        });
      });
      await page.route(`${kCompany}/**`, (route) => {
        recorded.push(route.request().url());
        navigations.push(new URL(route.request().url()).pathname);
        return route.abort("aborted");
      });
    },
  });
  const step = async (ms = 1) => {
    await settle(view.page);
    await view.page.clock.runFor(ms);
    await settle(view.page);
  };
  return {
    ...view,
    navigations,
    step,
    // Lets queued navigations go out, one a round: each waits for a timer task of the page, and
    // then for the recorder to see every navigation the page has started, or at least the last
    // (a navigation started at once after another cancels it in the engine; a reload starts the
    // page's count afresh, so the recorder may have seen more).
    async flush(rounds = 4) {
      for (let i = 0; i < rounds; i += 1) {
        await step(16);
        await until(async () => {
          const started = await view.page.evaluate(() => window.__navigationsStarted);
          return recorded.length >= started.count || recorded.at(-1) === started.last ? true : undefined;
        }, "a navigation the page started never reached the recorder", 5);
      }
    },
    // The recorded special addresses after "/__velkor-window__/", nonce left out.
    actions: () => navigations.map((path) => path.replace("/__velkor-window__/", "").replace(`/${kNonce}`, "")),
  };
}

// The native side publishes a new update state and tells the page.
export const publishUpdate = (page, record) =>
  page.evaluate((value) => {
    Object.defineProperty(window, "__VELKOR_UPDATE_STATE", { value: Object.freeze(value), writable: false, configurable: true });
    window.dispatchEvent(new Event("velkor-native-update"));
  }, record);

// At most 40 rounds of the page's clock (each waits until the recorder saw what the page started).
export async function waitForActions(view, count) {
  for (let i = 0; i < 40 && view.navigations.length < count; i += 1) await view.flush(1);
  return view.actions();
}

// Counts the company answers whose bodies are being read (off the page's thread, in real time), so
// that `rest` can wait for them.
export const countBodyReads = (page) =>
  page.evaluate(() => {
    window.__bodyReads = 0;
    for (const name of ["json", "text", "arrayBuffer", "blob"]) {
      const read = Response.prototype[name];
      Response.prototype[name] = function (...args) {
        window.__bodyReads += 1;
        return read.apply(this, args).finally(() => (window.__bodyReads -= 1));
      };
    }
  });

// Lets the page run until it is still: no answer's body is being read, neither the page nor the
// calls it makes change for a few rounds of its task queue, and the page has drawn since. Needs
// `countBodyReads` first.
export async function rest(page) {
  await until(async () => {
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
        same = changes === seen && window.__mock.calls.length === calls && window.__bodyReads === 0 ? same + 1 : 0;
        seen = changes;
        calls = window.__mock.calls.length;
      }
      observer.disconnect();
      // And the page has drawn what it holds: a reader takes the page as it is drawn.
      await new Promise((drawn) => {
        const watch = new ResizeObserver(() => {
          watch.disconnect();
          drawn();
        });
        watch.observe(document.documentElement);
      });
      return rounds < 200;
    });
    return still ? true : undefined;
  }, "the page never came to rest", 5);
}
