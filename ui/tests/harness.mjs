// Shared by the page tests: serves the built pages on 127.0.0.1 with the app's content security
// policy, drives Debian's Chromium through playwright-core, and replaces the native bridge with a
// scripted one that records every call.
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// Not import.meta.dirname: Debian 12's Node.js (18) does not have it.
export const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

// The built pages and the build's own packages come from the build folder (set by ctest); a developer
// running the tests by hand from ui/ gets ui/dist and ui/node_modules.
export const distDir = process.env.VELKOR_UI_DIST || resolve(here, "../dist");
const modulesDir = process.env.VELKOR_UI_NODE_MODULES || resolve(here, "../node_modules");
const { chromium } = require(join(modulesDir, "playwright-core"));
const typescript = require(join(modulesDir, "typescript"));

// The build's connector-authorization service for the page sources served under /src/.
export const kConnectorLinkOrigin = "https://connect.velkor.dev";

export const kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:";

const kTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".txt": "text/plain",
  ".woff2": "font/woff2",
};

// Serves dist/ as the app's origin does, the page sources (as plain modules) under /src/ and the
// test fixtures under /fixtures/.
async function respond(url) {
  const path = decodeURIComponent(new URL(url, "http://127.0.0.1").pathname);
  if (path.startsWith("/src/")) {
    const name = normalize(path.slice(5)).replace(/\.js$/, "");
    if (name.includes("..")) return null;
    const source = await readFile(resolve(here, "../src", `${name}.ts`), "utf8");
    const output = typescript.transpileModule(source, {
      compilerOptions: { target: typescript.ScriptTarget.ES2022, module: typescript.ModuleKind.ESNext },
    }).outputText;
    // The browser needs file names on relative imports; the build's constants get test values.
    const body = output
      .replace(/from "(\.\/[\w-]+)"/g, 'from "$1.js"')
      .replace(/__VELKOR_CONNECTOR_LINK_ORIGIN__/g, JSON.stringify(kConnectorLinkOrigin));
    return { type: "text/javascript", body };
  }
  const base = path.startsWith("/fixtures/") ? here : distDir;
  const file = normalize(join(base, path === "/" ? "index.html" : path));
  if (!file.startsWith(base)) return null;
  return { type: kTypes[extname(file)] ?? "application/octet-stream", body: await readFile(file) };
}

export async function startServer() {
  const server = createServer(async (request, response) => {
    try {
      const found = await respond(request.url);
      if (!found) throw new Error("outside");
      response.writeHead(200, { "Content-Type": found.type, "Content-Security-Policy": kPolicy, "Cache-Control": "no-store" });
      response.end(found.body);
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

// How long a wait on a page condition goes on before it calls the page hung. It only guards against
// a hang (ctest's time-out for a file is another): no wait stands in for a condition, so a loaded
// machine only makes the tests slower.
export const kHangGuardMs = Number(process.env.VELKOR_PAGE_HANG_GUARD_MS ?? 600_000);

// Waits until `check` gives something other than undefined, polling every `pollMs` of real time.
export async function until(check, what, pollMs = 20) {
  const deadline = Date.now() + kHangGuardMs;
  for (;;) {
    const found = await check();
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`hung: ${what}`);
    await new Promise((done) => setTimeout(done, pollMs));
  }
}

// Playwright's actions and navigations wait for their own conditions (an element attached, a load
// event); they get no time limit of their own, so that only the conditions decide.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.VELKOR_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    timeout: 0,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(0);
    context.setDefaultNavigationTimeout(0);
    return context;
  };
  return browser;
}

// Runs in the page before its own scripts: the scripted bridge and the page globals.
function installBridge({ script, globals }) {
  const calls = [];
  const held = [];
  const errors = [];
  // An entry {route: argument name, table: {value: answers, "*": answers}} picks its answers by
  // that argument of the call (a path's query is ignored); a key "METHOD value" is taken before
  // the plain value for a call with that `method` argument.
  const next = (command, args) => {
    let answers = script[command];
    if (answers && answers.route) {
      const key = String(args?.[answers.route] ?? "").split("?")[0];
      answers = answers.table[`${args?.method} ${key}`] ?? answers.table[key] ?? answers.table["*"];
    }
    if (answers === undefined) return { value: null };
    if (!Array.isArray(answers)) return answers;
    return answers.length > 1 ? answers.shift() : answers[0];
  };
  // Every answer given is numbered in turn: beside each call, `marks` notes how many had been given
  // when it was made (`since`), and its answer with the number it got (`answered`), so that a test
  // can tell whether a call began before or after another's answer.
  const marks = [];
  let given = 0;
  const invoke = (command, args) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})), at: Date.now() });
    const mark = { since: given, answer: null, answered: null };
    marks.push(mark);
    const answer = next(command, args);
    if (answer.hold) return new Promise((resolve, reject) => held.push({ command, args: calls.at(-1).args, mark, resolve, reject }));
    Object.assign(mark, { answer, answered: ++given });
    return answer.error !== undefined ? Promise.reject(answer.error) : Promise.resolve(answer.value);
  };
  for (const [name, value] of Object.entries(globals)) {
    Object.defineProperty(window, name, { value, writable: false, configurable: true });
  }
  Object.defineProperty(window, "__VELKOR_IPC__", {
    value: Object.freeze({ invoke, channel: () => "__CHANNEL__:1" }),
    configurable: false,
  });
  window.__mock = {
    calls,
    marks,
    errors,
    script,
    // The held calls' arguments, oldest first.
    held: () => held.map((call) => call.args),
    // Settles the oldest held call of a command, or the one at `index` of `held()`.
    release(command, answer, index) {
      const at = index === undefined ? held.findIndex((call) => call.command === command) : index;
      if (at < 0 || at >= held.length) return false;
      const [call] = held.splice(at, 1);
      Object.assign(call.mark, { answer, answered: ++given });
      if (answer.error !== undefined) call.reject(answer.error);
      else call.resolve(answer.value);
      return true;
    },
  };
  document.addEventListener("securitypolicyviolation", (event) => errors.push(`policy: ${event.violatedDirective} ${event.blockedURI}`));
  window.addEventListener("error", (event) => errors.push(`error: ${event.message}`));
}

const kStart = Date.parse("2026-01-05T09:00:00Z");

// A fresh context and page with the scripted bridge. `script` maps a command to an answer or a
// list of answers used in turn (the last repeats): {value}, {error} or {hold: true}.
export async function openPage(browser, origin, path, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 656, height: 274 },
    reducedMotion: options.reducedMotion ?? "reduce",
    userAgent: options.userAgent,
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`pageerror: ${error.message}`));
  if (options.clock !== false) {
    // Time stands still unless a test moves it. The clock is installed already paused: installed
    // running and paused afterwards, a loaded machine could let more real time pass in between
    // than the pause leaves room for.
    await page.clock.pauseAt(kStart + 1000);
  }
  await page.addInitScript(installBridge, { script: options.script ?? {}, globals: options.globals ?? {} });
  if (options.beforeGoto) await options.beforeGoto(page);
  await page.goto(origin + path);
  if (options.ready) await waitFor(page, options.ready);
  return {
    page,
    problems,
    calls: (command) =>
      page.evaluate((name) => window.__mock.calls.filter((call) => !name || call.command === name), command ?? null),
    release: (command, answer, index) => page.evaluate(([name, value, at]) => window.__mock.release(name, value, at ?? undefined), [command, answer, index ?? null]),
    errors: async () => [...problems, ...(await page.evaluate(() => window.__mock.errors))],
    close: () => context.close(),
  };
}

// The text of an element as its accessibility tree has it (Playwright's aria snapshot, one line).
export function ariaText(snapshot) {
  return snapshot
    .split("\n")
    .map((line) => line.replace(/^\s*- /, "").replace(/^(status|text|paragraph|listitem|list|region)(?: "[^"]*")?:?\s*/, ""))
    .map((line) => (line.startsWith('"') ? JSON.parse(line) : line))
    .filter((line) => line !== "")
    .join(" | ");
}

// Polls from outside the page: the fake clock also stops the page's own timers and frames.
export async function waitFor(page, predicate, arg) {
  await until(async () => ((await page.evaluate(predicate, arg)) ? true : undefined), `page condition never held: ${predicate}`);
}

// Lets the page's promise chains run between fake-clock steps.
export async function settle(page) {
  for (let i = 0; i < 3; i += 1) await page.evaluate(() => new Promise((done) => queueMicrotask(done)));
}

export const hideNotch = (page) =>
  page.evaluate(() => {
    Object.defineProperty(window, "__VELKOR_NATIVE_VISIBLE", { value: false, writable: false, configurable: true });
    window.dispatchEvent(new Event("velkor-native-visibility"));
  });

export const showNotch = (page) =>
  page.evaluate(() => {
    Object.defineProperty(window, "__VELKOR_NATIVE_VISIBLE", { value: true, writable: false, configurable: true });
    window.dispatchEvent(new Event("velkor-native-visibility"));
  });

// Files for a file input, written to a folder of their own: the browser reads them from disk, so
// megabytes never travel through the browser protocol. `files` are {name, bytes}; gives their paths
// and a function that removes the folder.
export async function filesOnDisk(files) {
  const folder = await mkdtemp(join(tmpdir(), "velkor-page-files-"));
  const paths = [];
  for (const { name, bytes } of files) {
    const path = join(folder, name);
    await writeFile(path, bytes);
    paths.push(path);
  }
  return { paths, remove: () => rm(folder, { recursive: true, force: true }) };
}

// One server and one browser for a test file, started before its first test and ended after the last.
export function useBrowser(before, after) {
  const shared = {};
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}
