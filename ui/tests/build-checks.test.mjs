// The page build's own checks: no import circle under ui/src, the pages' commands as the app's
// command table has them (the table read from its C++ source by the build's script), the type
// check holding every command's argument object to the command's keys, and no event raised that
// nothing listens to on its target (in the page that raises it or on the native side), however the
// code raises it, names it or listens to it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, test } from "node:test";
import { importCircles } from "../tools/import-circles.mjs";
import { commandMismatches, pageCommands } from "../tools/command-table.mjs";
import { nativeEvents, pageEvents, unheardEvents } from "../tools/page-events.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");
const modulesDir = process.env.VELKOR_UI_NODE_MODULES || resolve(here, "../node_modules");
const cmake = process.env.VELKOR_CMAKE || "cmake";
const scratch = mkdtempSync(join(tmpdir(), "velkor-ui-checks-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

function folder(name, files) {
  const root = join(scratch, name);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

describe("import circles", () => {
  test("the page sources have none", () => {
    assert.deepEqual(importCircles(resolve(here, "../src")), []);
  });

  test("a circle through a dynamic or a type-only import is found, with its modules", () => {
    const root = folder("circles", {
      "a.ts": 'import { b } from "./b";\nexport const a = b;\n',
      "b.ts": 'export const b = 1;\nexport const later = () => import("./nested/c");\n',
      "nested/c.ts": 'import type { a } from "../a";\nexport type C = typeof a;\n',
      "d.ts": 'import { b } from "./b";\nexport const d = b;\n',
      "e.ts": 'import "./e.css";\nexport const e = 1;\n',
    });
    assert.deepEqual(importCircles(root), [["a.ts", "b.ts", "nested/c.ts"]]);
  });
});

describe("the command table", () => {
  const source = join(repo, "src/shell/src/commands.cpp");
  const table = (from, name) => {
    const output = join(scratch, `${name}.json`);
    execFileSync(cmake, [`-DSOURCE=${from}`, `-DOUTPUT=${output}`, "-P", join(repo, "cmake/command_table.cmake")], { stdio: "pipe" });
    return JSON.parse(readFileSync(output, "utf8"));
  };

  test("the pages' commands are the app's, with the same argument keys", async () => {
    const app = table(source, "app");
    assert.deepEqual(app.workspace_request, ["nonce", "path", "method", "accept", "body"]);
    assert.deepEqual(commandMismatches(await pageCommands(join(here, "../src/commands.ts"), modulesDir), app), []);
  });

  test("a command renamed or re-keyed in the app's table is reported", async () => {
    const text = readFileSync(source, "utf8")
      .replace('row<access_saved>("access_saved"', 'row<access_saved>("access_known"')
      .replace('{"address", "access", "remember", "showChat"}', '{"address", "access", "remember"}');
    const copy = join(scratch, "renamed.cpp");
    writeFileSync(copy, text);
    const pages = await pageCommands(join(here, "../src/commands.ts"), modulesDir);
    assert.deepEqual(commandMismatches(pages, table(copy, "renamed")), [
      '"open_console" takes [access, address, remember] in the app\'s command table, [access, address, remember, showChat] in the pages\'',
      'the pages call "access_saved", which the app\'s command table does not have',
    ]);
  });

  test("a row the script cannot read stops it", () => {
    const copy = join(scratch, "odd.cpp");
    writeFileSync(copy, readFileSync(source, "utf8").replace('row<quit_app>("quit_app", main, main_commands)', "row<quit_app>(kQuitName, main, main_commands)"));
    assert.throws(() => table(copy, "odd"), /read 21 of 22 command rows/);
  });
});

describe("argument keys", () => {
  const source = resolve(here, "../src");
  const tsc = join(modulesDir, "typescript/bin/tsc");
  // A page source copied beside the fixtures, its relative imports pointing back at ui/src.
  const copy = (name, change = (text) => text) => change(readFileSync(join(source, name), "utf8")).replace(/from "\.\//g, `from "${source}/`);
  const setupWith = (key) => copy("setup.ts", (text) => text.replace("showChat: !automatic", `${key}: !automatic`));
  const consentWith = (lines) => `${copy("desktop-consent.ts")}\n${lines}\n`;
  const own = (lines) => `import { invoke } from "${source}/bridge";\n${lines}\n`;

  // Type-checks the page sources with every fixture at once under the build's own settings; the
  // lines of each fixture that have errors.
  let checked = null;
  const check = (fixtures) => {
    if (checked) return checked;
    const files = Object.fromEntries(fixtures.map((text, at) => [`fixture-${at}.ts`, text]));
    files["tsconfig.json"] = JSON.stringify({ extends: resolve(here, "../tsconfig.json"), include: [source, "./fixture-*.ts"] });
    const root = folder("keys", files);
    let output = "";
    try {
      execFileSync(process.execPath, [tsc, "-p", "tsconfig.json"], { cwd: root, stdio: "pipe" });
    } catch (error) {
      output = String(error.stdout);
      assert.ok(output.trim() !== "", String(error));
    }
    const found = [...output.matchAll(/^(.+?)\((\d+),\d+\): error/gm)].map(([, file, line]) => [file, Number(line)]);
    assert.deepEqual(found.filter(([file]) => !(file in files)), [], `errors outside the fixtures:\n${output}`);
    checked = fixtures.map((_, at) => found.filter(([file]) => file === `fixture-${at}.ts`).map(([, line]) => line));
    return checked;
  };
  const linesOf = (text, pattern) => text.split("\n").flatMap((line, at) => (pattern.test(line) ? [at + 1] : []));

  // name, fixture, the lines the check must refuse (none: it passes)
  const cases = [
    ["setup's open_console arguments as written", setupWith("showChat"), null],
    ["setup's open_console arguments with showchat", setupWith("showchat"), /invoke\("open_console", args\)/],
    ["an object returned by a function", own('const saved = () => ({ address: "a", acess: "b" });\nvoid invoke("access_saved", saved());'), /saved\(\)\);/],
    ["a spread and an extra key", own('const base = { address: "a" };\nvoid invoke("open_console", { ...base, showchat: true });'), /showchat: true/],
    ["a variable with every key right", own('const args = { expanded: true, animate: false };\nvoid invoke("expand_setup", args);'), null],
    ["the consent's arguments in a variable", consentWith('const wrong = { approved: true, aproved: false };\nvoid send("desktop_permissions", wrong);\nvoid run("desktop_permissions", wrong, false);'), /, wrong/],
    // An object with no key of the command's at all, in every form it can take.
    ["a variable with only a misspelt key", own('const attempted = "a";\nconst asked = { adress: attempted };\nvoid invoke("access_saved", asked);'), /invoke\("access_saved", asked\)/],
    ["a helper returning only a misspelt key", own('const linkArgs = (adress: string) => ({ adress });\nvoid invoke("link_device", linkArgs("a"));'), /linkArgs\("a"\)\);/],
    ["two wrong keys and no right one", own('const two = { adress: "a", acess: "b" };\nvoid invoke("open_console", two);'), /invoke\("open_console", two\)/],
    ["a cast to a type with only a wrong key", own('void invoke("access_saved", { acess: "b" } as { acess: string });'), /as \{ acess: string \}/],
    ["the consent's arguments in a variable with only a misspelt key", consentWith('const misspelt = { aproved: true };\nvoid send("desktop_permissions", misspelt);\nvoid run("desktop_permissions", misspelt, false);'), /, misspelt/],
    ["the presentation, which the consent's send adds itself", consentWith('const own = { presentation: 3 };\nvoid send("desktop_stop", own);'), /send\("desktop_stop", own\)/],
  ];
  cases.forEach(([name, text, refused], at) => {
    test(name, () => {
      assert.deepEqual(check(cases.map(([, fixture]) => fixture))[at], refused ? linesOf(text, refused) : []);
    });
  });
});

describe("events and their listeners", () => {
  const ui = resolve(here, "..");
  const tool = join(ui, "tools/page-events.mjs");
  const native = nativeEvents(join(repo, "src"), modulesDir);

  test("every event a page raises is listened to, and every event the app raises has a page listening", () => {
    assert.ok(native.raised.some((event) => event.name === "velkor-open-panel" && event.target === "window"), "the app's events were not read");
    assert.ok(native.raised.some((event) => event.name === "velkor-settings" && event.target === "document"), "the app's document events were not read");
    assert.deepEqual(unheardEvents(pageEvents(ui, modulesDir), native), []);
  });

  // A copy of the pages with `changes` made to their sources ({file: change}), checked as the build
  // checks it (its exit status and what it says) against the app's events with `nativeChange` made
  // to them and the events of the C++ files `cpp` ({path: text}) added.
  const build = (name, changes, nativeChange = (events) => events, cpp = {}) => {
    const root = join(scratch, `events-${name}`);
    cpSync(join(ui, "src"), join(root, "src"), { recursive: true });
    for (const html of readdirSync(ui).filter((entry) => entry.endsWith(".html"))) cpSync(join(ui, html), join(root, html));
    for (const [file, change] of Object.entries(changes)) writeFileSync(join(root, "src", file), change(readFileSync(join(root, "src", file), "utf8")));
    let events = structuredClone(native);
    if (Object.keys(cpp).length > 0) {
      const planted = nativeEvents(folder(`events-${name}-cpp`, cpp), modulesDir);
      events = Object.fromEntries(Object.entries(events).map(([kind, list]) => [kind, [...list, ...planted[kind]]]));
    }
    const file = join(root, "native-events.json");
    writeFileSync(file, JSON.stringify(nativeChange(events)));
    try {
      execFileSync(process.execPath, [tool, "check", root, file, modulesDir], { stdio: "pipe" });
      return { status: 0, said: [] };
    } catch (error) {
      return { status: error.status, said: String(error.stderr).trim().split("\n") };
    }
  };
  const raise = (line) => (text) => `${text}\n${line}\n`;
  const nothing = (page, event, where) => `the ${page} page raises "${event}" (${where}), which nothing listens to: no listener in the page's modules or on the native side`;
  const workspace = "native-workspace";
  const withoutFeedbackListener = (text) => text.replace('window.addEventListener("velkor-ui-feedback"', 'window.addEventListener("velkor-ui-feedback-old"');

  // name, sources changed ({file: change}), the app's events changed, C++ files planted, what the
  // build says (none: it passes)
  const cases = [
    ["an event the workspace raises that nothing listens to", { "workspace/flow.ts": raise('export const lost = () => window.dispatchEvent(new Event("velkor-lost"));') }, undefined, {},
      [nothing(workspace, "velkor-lost", "workspace/flow.ts")]],
    ["a listener in another page does not count", { "workspace/flow.ts": raise('export const lost = () => window.dispatchEvent(new CustomEvent("velkor-desktop-consent"));') }, undefined, {},
      [nothing(workspace, "velkor-desktop-consent", "workspace/flow.ts")]],
    ["a module loaded on demand raising one", { "workspace/MenuViews.ts": raise('export const lost = () => window.dispatchEvent(new Event("velkor-lost"));') }, undefined, {},
      [nothing(workspace, "velkor-lost", "workspace/MenuViews.ts")]],
    ["one the native side listens to", { "workspace/flow.ts": raise('export const heard = () => window.dispatchEvent(new Event("velkor-heard"));') },
      (events) => ({ ...events, listened: [{ name: "velkor-heard", target: "window", where: "shell/src/run_app.cpp" }] }), {}, []],
    ["one the page itself listens to", { "workspace/flow.ts": raise('window.addEventListener("velkor-heard", () => undefined);\nexport const heard = () => window.dispatchEvent(new Event("velkor-heard"));') }, undefined, {}, []],
    ["an event named by a variable", { "setup.ts": raise('const name = "velkor-settings";\ndocument.dispatchEvent(new Event(name));') }, undefined, {},
      ['the index page raises an event named by "name" (setup.ts): write its name out, so that its listener can be checked']],
    ["an event the app raises that no page listens to", {},
      (events) => ({ ...events, raised: [...events.raised, { name: "velkor-open-files", target: "window", where: "notch/src/shortcut.cpp" }] }), {},
      ['the app raises "velkor-open-files" in a page (notch/src/shortcut.cpp), which no page listens to']],
    ["the feedback of the workspace without its listener", { "workspace/console.ts": withoutFeedbackListener }, undefined, {},
      [nothing(workspace, "velkor-ui-feedback", "workspace/feedback.ts")]],
    // The code as the compiler reads it, not its text.
    ["the feedback raised with a type argument and no listener", { "workspace/console.ts": withoutFeedbackListener, "workspace/feedback.ts": (text) => text.replace('new CustomEvent("velkor-ui-feedback"', 'new CustomEvent<Told>("velkor-ui-feedback"') }, undefined, {},
      [nothing(workspace, "velkor-ui-feedback", "workspace/feedback.ts")]],
    ["the feedback raised with a type argument, heard", { "workspace/feedback.ts": (text) => text.replace('new CustomEvent("velkor-ui-feedback"', 'new CustomEvent<Told>("velkor-ui-feedback"') }, undefined, {}, []],
    ["a window event whose listener is on the document", { "workspace/flow.ts": raise('document.addEventListener("velkor-heard", () => undefined);\nexport const heard = () => window.dispatchEvent(new Event("velkor-heard"));') }, undefined, {},
      [`the ${workspace} page raises "velkor-heard" on window (workspace/flow.ts), which nothing there listens to: its listener is on document (workspace/flow.ts), not on window`]],
    ["a document event whose listener is on the window", { "setup.ts": raise('export const settings = () => document.dispatchEvent(new Event("velkor-native-visibility"));') }, undefined, {},
      ['the index page raises "velkor-native-visibility" on document (setup.ts), which nothing there listens to: its listener is on window (bridge.ts), not on document']],
    ["a listener that is only a comment or a text", { "workspace/flow.ts": raise('// window.addEventListener("velkor-heard", () => undefined);\n/* window.addEventListener("velkor-heard", () => undefined); */\nexport const note = \'window.addEventListener("velkor-heard", () => undefined)\';\nexport const heard = () => window.dispatchEvent(new Event("velkor-heard"));') }, undefined, {},
      [nothing(workspace, "velkor-heard", "workspace/flow.ts")]],
    ["an event built by createEvent and initEvent", { "workspace/flow.ts": raise('export const lost = () => {\n  const event = document.createEvent("Event");\n  event.initEvent("velkor-lost", false, false);\n  window.dispatchEvent(event);\n};') }, undefined, {},
      [nothing(workspace, "velkor-lost", "workspace/flow.ts")]],
    ["an event built by createEvent and initEvent, heard", { "workspace/flow.ts": raise('export const chat = () => {\n  const event = document.createEvent("Event");\n  event.initEvent("velkor-open-chat", false, false);\n  window.dispatchEvent(event);\n};') }, undefined, {}, []],
    ["subclasses of Event, one naming its event, one given it", { "workspace/flow.ts": raise('class Lost extends Event {\n  constructor() {\n    super("velkor-lost");\n  }\n}\nclass Named extends CustomEvent<number> {\n  constructor(extra: number, name: string) {\n    super(name, { detail: extra });\n  }\n}\nexport const lost = () => window.dispatchEvent(new Lost());\nexport const gone = () => document.dispatchEvent(new Named(1, "velkor-gone"));') }, undefined, {},
      [nothing(workspace, "velkor-lost", "workspace/flow.ts"), nothing(workspace, "velkor-gone", "workspace/flow.ts")]],
    ["an event built where it is not raised", { "workspace/flow.ts": raise('export const later = () => new Event("velkor-later");') }, undefined, {},
      [`the ${workspace} page builds "velkor-later" (workspace/flow.ts) but does not raise it there: raise it with dispatchEvent on window or document where it is built, so that its listener can be checked`]],
    ["a listener only in a module loaded on demand", { "workspace/flow.ts": raise('export const heard = () => window.dispatchEvent(new Event("velkor-heard"));'), "workspace/MenuViews.ts": raise('window.addEventListener("velkor-heard", () => undefined);') }, undefined, {},
      [`the ${workspace} page raises "velkor-heard" on window (workspace/flow.ts), which nothing there listens to: its only listener is in workspace/MenuViews.ts, a module loaded on demand, which misses every one raised before it loads`]],
    ["a module loaded on demand hearing what it raises itself", { "workspace/MenuViews.ts": raise('window.addEventListener("velkor-heard", () => undefined);\nexport const heard = () => window.dispatchEvent(new Event("velkor-heard"));') }, undefined, {}, []],
    ["an app event whose only listener is in a module loaded on demand", { "workspace/MenuViews.ts": raise('window.addEventListener("velkor-heard", () => undefined);') }, undefined,
      { "planted/heard.cpp": 'void heard(Webview& page) { (void)page.evaluate_script("window.dispatchEvent(new Event(\'velkor-heard\'))"); }\n' },
      ['the app raises "velkor-heard" in a page (planted/heard.cpp), which no page listens to: its only listener is in workspace/MenuViews.ts, a module loaded on demand, which misses every one raised before it loads']],
    ["an app event on the window whose listener is on the document", {}, undefined,
      { "planted/settings.cpp": '// document.dispatchEvent(new Event(\'velkor-open-chat\'))\nvoid settings(Webview& page) { (void)page.evaluate_script("window.dispatchEvent(new " "Event(\'velkor-settings\'))"); }\n' },
      ['the app raises "velkor-settings" in a page (planted/settings.cpp), which no page listens to: its listener is on document (setup.ts), not on window']],
    ["app events named by C++ constants", {}, undefined,
      {
        "planted/events.hpp": 'namespace planted {\ninline constexpr std::string_view kLostEvent = "velkor-lost-" "files";\nconstexpr char kChatEvent[] = "velkor-open-chat";\n}\n',
        "planted/raise.cpp": '#include "planted/events.hpp"\nnamespace {\nconstexpr std::string_view kRaise = "window.dispatchEvent(new CustomEvent(\'";\n}\nvoid lost(Webview& page) {\n  (void)page.evaluate_script(std::string(kRaise) + std::string(planted::kLostEvent) + "\',{detail:" + detail() + "}));");\n  (void)page.evaluate_script(std::string("window.dispatchEvent(new Event(\'") + planted::kChatEvent + "\'))");\n}\n',
      },
      ['the app raises "velkor-lost-files" in a page (planted/raise.cpp), which no page listens to']],
    ["an app event named by what the C++ code computes", {}, undefined,
      { "planted/named.cpp": 'std::string named(std::string_view name) {\n  return "window.dispatchEvent(new Event(\'" + std::string(name) + "\'))";\n}\n' },
      ['the app raises an event named by "\'…\'" (planted/named.cpp): write its name out, so that its listener can be checked']],
    ["names written as template literals", { "workspace/flow.ts": raise('window.addEventListener(`velkor-heard`, () => undefined);\nexport const heard = () => window.dispatchEvent(new Event(`velkor-heard`));') }, undefined, {}, []],
    ["a name built by a template with a substitution", { "workspace/flow.ts": raise('const kind = "heard";\nexport const heard = () => window.dispatchEvent(new Event(`velkor-${kind}`));') }, undefined, {},
      [`the ${workspace} page raises an event named by "\`velkor-\${kind}\`" (workspace/flow.ts): write its name out, so that its listener can be checked`]],
  ];
  for (const [name, changes, nativeChange, cpp, said] of cases) {
    test(`the page build with ${name}`, () => {
      assert.deepEqual(build(name.replaceAll(" ", "-"), changes, nativeChange, cpp), { status: said.length > 0 ? 1 : 0, said });
    });
  }
});

// The page build runs on Debian 12's own Node.js: every package the lock file installs must say it runs
// there (vite 7 and later, for one, need Node.js 20.19).
describe("the locked packages and Debian 12's Node.js", () => {
  const kDebian12Node = "18.20.4";

  // Whether an npm version range (comparators, caret, tilde, x-ranges and "||") admits `version`.
  function admits(range, version) {
    const parse = (text) => text.replace(/^[v=]/, "").split(".").map((part) => (/^\d+$/.test(part) ? Number(part) : null));
    const compare = (a, b) => {
      for (let i = 0; i < 3; i += 1) {
        if ((a[i] ?? 0) !== (b[i] ?? 0)) return (a[i] ?? 0) - (b[i] ?? 0);
      }
      return 0;
    };
    // The lowest version a partial one stands for, and the first version above all it stands for.
    const bounds = (parts) => {
      const wild = parts.indexOf(null);
      const length = Math.min(3, wild < 0 ? parts.length : wild);
      const low = [0, 1, 2].map((i) => (i < length ? parts[i] : 0));
      if (length === 3) return [low, null];
      if (length === 0) return [low, [Infinity]];
      const high = low.slice(0, length);
      high[length - 1] += 1;
      return [low, high];
    };
    const v = parse(version);
    return range.split("||").some((alternative) =>
      alternative.trim().split(/\s+/).filter(Boolean).every((comparator) => {
        const [, op, rest] = /^(\^|~|>=|<=|>|<|=)?(.*)$/.exec(comparator);
        const parts = parse(rest);
        const [low, high] = bounds(parts);
        if (op === "^") {
          const lead = low.findIndex((part, i) => part !== 0 || i === 2);
          const top = low.slice(0, lead + 1);
          top[lead] += 1;
          return compare(v, low) >= 0 && compare(v, top) < 0;
        }
        if (op === "~") return compare(v, low) >= 0 && compare(v, high ?? [low[0], low[1] + 1]) < 0;
        if (op === ">=") return compare(v, low) >= 0;
        if (op === "<") return compare(v, low) < 0;
        if (op === ">") return high ? compare(v, high) >= 0 : compare(v, low) > 0;
        if (op === "<=") return high ? compare(v, high) < 0 : compare(v, low) <= 0;
        return compare(v, low) >= 0 && (high ? compare(v, high) < 0 : compare(v, low) === 0);
      }),
    );
  }

  test("the ranges are read as npm reads them", () => {
    const cases = [
      [">=18", true], [">=20", false], ["^18.0.0 || ^20.0.0 || >=22.0.0", true], ["^20.19.0 || >=22.12.0", false],
      [">=14.17", true], ["^10 || ^12 || >=14", true], ["18.x", true], ["~18.20.0", true], ["~18.19", false],
      [">=12 <18.20.5", true], [">=12 <18.20.4", false], ["<=18.20", true], [">18.20", false], ["^0.18.0", false],
    ];
    assert.deepEqual(cases.map(([range]) => [range, admits(range, kDebian12Node)]), cases);
  });

  test("every package in the lock file runs on it", () => {
    const lock = JSON.parse(readFileSync(resolve(here, "../package-lock.json"), "utf8"));
    const refusing = Object.entries(lock.packages)
      .filter(([, entry]) => entry.engines?.node && !admits(entry.engines.node, kDebian12Node))
      .map(([name, entry]) => `${name || "the pages"} needs Node.js ${entry.engines.node}`);
    assert.deepEqual(refusing, []);
  });
});
