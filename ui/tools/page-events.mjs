// Fails (exit 1) when an event is raised that nothing listens to: an event a page raises must have a
// listener in that page's own modules (those its script imports, on demand too) or on the native
// side, and an event the native side raises into the pages must have a listener in one of them.
// The native side's events are read from the app's C++ sources (the scripts it evaluates in pages)
// into JSON by `native`, which rewrites the file only when they change; `check` reads the pages.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { basename, dirname, join, relative, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { importGraph } from "./import-circles.mjs";

// An event built to be raised, by its literal name; one built from anything else cannot be read. No
// "new" is asked for before it: the app's scripts split their string literals anywhere.
const kRaised = /\b(?:Custom)?Event\s*\(\s*\\?["']([^"'\\]+)\\?["']/g;
const kRaisedUnread = /\b(?:Custom)?Event\s*\(\s*(?!\\?["'])([^\s,)]*)/g;
const kListened = /\baddEventListener\s*\(\s*\\?["']([^"'\\]+)\\?["']/g;

const names = (text, pattern) => [...text.matchAll(pattern)].map((match) => match[1]);

// What a text raises and listens to; `unread` holds the expressions of events it raises by a name
// that is not written out.
export function eventsIn(text) {
  return { raised: names(text, kRaised), listened: names(text, kListened), unread: names(text, kRaisedUnread) };
}

function sourcesUnder(folder, wanted) {
  const found = [];
  for (const name of readdirSync(folder).sort()) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) {
      if (name !== "tests") found.push(...sourcesUnder(path, wanted));
    } else if (wanted.test(name)) found.push(path);
  }
  return found;
}

// The native side's events: {raised: {name: [files]}, listened: {name: [files]}}, from the C++
// sources under `folder` (tests left out), files relative to it.
export function nativeEvents(folder) {
  const events = { raised: {}, listened: {} };
  for (const file of sourcesUnder(resolve(folder), /\.(cpp|hpp)$/)) {
    const found = eventsIn(readFileSync(file, "utf8"));
    const where = relative(resolve(folder), file);
    for (const [kind, list] of [["raised", found.raised], ["listened", found.listened]]) {
      for (const name of list) (events[kind][name] ??= []).includes(where) || events[kind][name].push(where);
    }
  }
  return events;
}

// Each page of the folder (an HTML file whose module script lies under src/): the modules its
// script reaches, and what they raise and listen to.
export function pageEvents(uiFolder) {
  const src = resolve(uiFolder, "src");
  const { edges } = importGraph(src);
  const pages = {};
  for (const html of readdirSync(resolve(uiFolder)).filter((name) => name.endsWith(".html")).sort()) {
    const script = /<script\s+type="module"\s+src="\/?([^"]+)"/.exec(readFileSync(resolve(uiFolder, html), "utf8"));
    if (!script) continue;
    const entry = resolve(uiFolder, script[1]);
    const reached = new Set();
    const visit = (file) => {
      if (reached.has(file)) return;
      reached.add(file);
      for (const next of edges.get(file) ?? []) visit(next);
    };
    visit(entry);
    const page = { raised: [], listened: new Set(), unread: [] };
    for (const file of [...reached].sort()) {
      const found = eventsIn(readFileSync(file, "utf8"));
      const where = relative(src, file);
      for (const name of found.raised) page.raised.push({ name, where });
      for (const name of found.listened) page.listened.add(name);
      for (const what of found.unread) page.unread.push({ what, where });
    }
    pages[basename(html, ".html")] = page;
  }
  return pages;
}

// The events raised with no listener, one line each.
export function unheardEvents(pages, native) {
  const problems = [];
  const nativeListens = new Set(Object.keys(native.listened ?? {}));
  for (const [name, page] of Object.entries(pages)) {
    for (const { what, where } of page.unread) {
      problems.push(`the ${name} page raises an event named by "${what}" (${where}): write its name out, so that its listener can be checked`);
    }
    const told = new Set();
    for (const { name: event, where } of page.raised) {
      if (page.listened.has(event) || nativeListens.has(event) || told.has(event)) continue;
      told.add(event);
      problems.push(`the ${name} page raises "${event}" (${where}), which nothing listens to: no listener in the page's modules or on the native side`);
    }
  }
  const anyPage = new Set(Object.values(pages).flatMap((page) => [...page.listened]));
  for (const [event, files] of Object.entries(native.raised ?? {})) {
    if (!anyPage.has(event)) problems.push(`the app raises "${event}" in a page (${files.join(", ")}), which no page listens to`);
  }
  return problems;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const [command, from, to] = process.argv.slice(2);
  if (command === "native" && from && to) {
    // Rewritten only when the events change, so that an edit of a C++ source elsewhere rebuilds no page.
    const text = `${JSON.stringify(nativeEvents(from), null, 2)}\n`;
    if (!existsSync(to) || readFileSync(to, "utf8") !== text) writeFileSync(to, text);
    process.exit(0);
  }
  if (command === "check" && from && to) {
    const problems = unheardEvents(pageEvents(from), JSON.parse(readFileSync(to, "utf8")));
    for (const problem of problems) console.error(problem);
    process.exit(problems.length > 0 ? 1 : 0);
  }
  console.error("usage: page-events.mjs native <C++ source folder> <out json> | check <ui folder> <native events json>");
  process.exit(2);
}
