// Fails (exit 1) when an event is raised that nothing listens to: an event a page raises must have a
// listener on the same target (window or document) in that page or on the native side, and an event
// the native side raises into the pages must have a listener in one of them. The code is read through
// the TypeScript compiler's syntax tree, so that a comment, a type argument or the way an event is
// built changes nothing: `new Event`, `new CustomEvent<T>`, a class extending either, and
// `createEvent` with `initEvent` all build events. A listener counts only where it is surely loaded
// when its event comes: in the modules the page loads with its script, or in those the raising module
// itself imports; a module loaded on demand misses whatever was raised before it loaded.
// The native side's events are read from the app's C++ sources (the scripts it evaluates in pages,
// with names given by its string constants resolved) into JSON by `native`, which rewrites the file
// only when they change; `check` reads the pages.
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { basename, dirname, join, relative, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const loadTypescript = (modulesDir) => createRequire(import.meta.url)(join(resolve(modulesDir), "typescript"));

// Stands for a part of a native script the C++ source computes; a name holding it cannot be read.
const kNativeValue = "__velkor_native_value__";

// ---- One script ---------------------------------------------------------------------------------

// The object an expression names, as far as events go: "window", "document", or "an element" for any
// other object (which only a listener on some other object can hear).
function targetOf(ts, expression) {
  if (!expression) return "window";
  const bare = skipWrappers(ts, expression);
  if (ts.isIdentifier(bare)) {
    if (["window", "globalThis", "self"].includes(bare.text)) return "window";
    if (bare.text === "document") return "document";
  }
  if (ts.isPropertyAccessExpression(bare) && bare.name.text === "document" && targetOf(ts, bare.expression) === "window") return "document";
  return "an element";
}

// Parentheses and type assertions around an expression change nothing of its value.
const isWrapper = (ts, node) =>
  ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isNonNullExpression(node) || ts.isTypeAssertionExpression(node) || ts.isSatisfiesExpression(node);

function skipWrappers(ts, node) {
  let at = node;
  while (isWrapper(ts, at)) at = at.expression;
  return at;
}

// A name written out: a string or a template literal without substitutions.
function literalName(ts, node) {
  const bare = node && skipWrappers(ts, node);
  return bare && (ts.isStringLiteral(bare) || ts.isNoSubstitutionTemplateLiteral(bare)) ? bare.text : null;
}

// The call `object.method(...)` or the bare `method(...)` (a global's, the window's): its object, or
// undefined when it is not such a call.
function methodCall(ts, node, method) {
  if (!ts.isCallExpression(node)) return undefined;
  const callee = skipWrappers(ts, node.expression);
  if (ts.isIdentifier(callee) && callee.text === method) return null;
  if (ts.isPropertyAccessExpression(callee) && callee.name.text === method) return callee.expression;
  return undefined;
}

function walk(ts, node, visit) {
  visit(node);
  ts.forEachChild(node, (child) => walk(ts, child, visit));
}

// The classes that build events: {name: {at: index of the constructor's argument that names the
// event} or {name: the name it always gives} or {unread: its text}}, found in the given trees.
function eventClasses(ts, trees) {
  const classes = new Map([["Event", { at: 0 }], ["CustomEvent", { at: 0 }]]);
  const others = new Set();
  const declared = [];
  for (const tree of trees) {
    walk(ts, tree, (node) => {
      if ((ts.isClassDeclaration(node) || ts.isClassExpression(node)) && node.name) {
        others.add(node.name.text);
        const base = node.heritageClauses?.find((clause) => clause.token === ts.SyntaxKind.ExtendsKeyword)?.types[0]?.expression;
        if (base && ts.isIdentifier(base)) declared.push({ node, base: base.text });
      }
    });
  }
  // A class may extend another declared later: settle until nothing changes.
  for (let changed = true; changed; ) {
    changed = false;
    for (const { node, base } of declared) {
      if (classes.has(node.name.text) || !classes.has(base)) continue;
      const constructor = node.members.find((member) => ts.isConstructorDeclaration(member) && member.body);
      let made = classes.get(base);
      if (constructor) {
        let given = null;
        walk(ts, constructor.body, (inner) => {
          if (!given && ts.isCallExpression(inner) && inner.expression.kind === ts.SyntaxKind.SuperKeyword) given = inner.arguments[classes.get(base).at ?? -1] ?? null;
        });
        const parameter = given && ts.isIdentifier(skipWrappers(ts, given)) ? constructor.parameters.findIndex((entry) => ts.isIdentifier(entry.name) && entry.name.text === skipWrappers(ts, given).text) : -1;
        if ("at" in made) made = parameter >= 0 ? { at: parameter } : literalName(ts, given) !== null ? { name: literalName(ts, given) } : { unread: given ? given.getText() : "its constructor" };
      }
      classes.set(node.name.text, made);
      changed = true;
    }
  }
  // The browser's own event classes (KeyboardEvent, …) name their event first, unless the sources
  // declare a class of that name that is no event.
  return { get: (name) => classes.get(name) ?? (/^[A-Z]\w*Event$/.test(name) && !others.has(name) ? { at: 0 } : undefined) };
}

// Where the event in `node` is raised: each `dispatchEvent` it is given to, directly or through the
// constant it is kept in (looked for in the function or module that declares it).
function raisedOn(ts, node) {
  let at = node;
  while (at.parent && isWrapper(ts, at.parent)) at = at.parent;
  const parent = at.parent;
  if (parent && ts.isCallExpression(parent) && parent.arguments[0] === at) {
    const object = methodCall(ts, parent, "dispatchEvent");
    if (object !== undefined) return [targetOf(ts, object)];
  }
  if (parent && ts.isVariableDeclaration(parent) && parent.initializer === at && ts.isIdentifier(parent.name)) return dispatchesOf(ts, parent.name.text, parent);
  return [];
}

function dispatchesOf(ts, name, from) {
  let scope = from.parent;
  while (scope && !ts.isSourceFile(scope) && !ts.isFunctionLike(scope)) scope = scope.parent;
  const targets = [];
  if (!scope) return targets;
  walk(ts, scope, (node) => {
    const object = methodCall(ts, node, "dispatchEvent");
    if (object === undefined) return;
    const given = node.arguments[0] && skipWrappers(ts, node.arguments[0]);
    if (given && ts.isIdentifier(given) && given.text === name) targets.push(targetOf(ts, object));
  });
  return targets;
}

// What one script raises and listens to: raised [{name, target}], listened [{name, target}], and
// unread [{what, how}]: the events it raises by a name that cannot be read ("name", `what` the
// expression) or that it builds where it does not raise them ("target", `what` their name).
function scriptEvents(ts, tree, classes) {
  const found = { raised: [], listened: [], unread: [] };
  const built = (name, expression, targets) => {
    if (name === null || name.includes(kNativeValue)) found.unread.push({ what: expression, how: "name" });
    else if (targets.length === 0) found.unread.push({ what: name, how: "target" });
    else for (const target of targets) found.raised.push({ name, target });
  };
  walk(ts, tree, (node) => {
    if (ts.isNewExpression(node)) {
      const made = skipWrappers(ts, node.expression);
      const kind = ts.isIdentifier(made) ? classes.get(made.text) : ts.isPropertyAccessExpression(made) ? classes.get(made.name.text) : undefined;
      if (!kind) return;
      const argument = "at" in kind ? node.arguments?.[kind.at] : undefined;
      const name = "name" in kind ? kind.name : literalName(ts, argument);
      built(name, argument?.getText() ?? kind.unread ?? "nothing", raisedOn(ts, node));
      return;
    }
    for (const method of ["initEvent", "initCustomEvent"]) {
      const object = methodCall(ts, node, method);
      if (!object) continue;
      const bare = skipWrappers(ts, object);
      built(literalName(ts, node.arguments[0]), node.arguments[0]?.getText() ?? "nothing", ts.isIdentifier(bare) ? dispatchesOf(ts, bare.text, node) : []);
    }
    const listener = methodCall(ts, node, "addEventListener");
    if (listener !== undefined) {
      const name = literalName(ts, node.arguments[0]);
      if (name !== null) found.listened.push({ name, target: targetOf(ts, listener) });
    }
  });
  return found;
}

// ---- The native side ----------------------------------------------------------------------------

// The C++ source as tokens: {kind: "string" (value), "name" (qualified, "a::b"), "punct", "number"},
// comments and preprocessor lines left out.
function cppTokens(text) {
  const tokens = [];
  let at = 0;
  let lineStart = true;
  const escapes = { n: "\n", t: "\t", r: "\r", 0: "\0", "\\": "\\", '"': '"', "'": "'", "?": "?", a: "\x07", b: "\b", f: "\f", v: "\v" };
  while (at < text.length) {
    const c = text[at];
    if (c === "\n") {
      lineStart = true;
      at += 1;
    } else if (/\s/.test(c)) {
      at += 1;
    } else if (c === "#" && lineStart) {
      while (at < text.length && !(text[at] === "\n" && text[at - 1] !== "\\")) at += 1;
    } else if (text.startsWith("//", at)) {
      while (at < text.length && text[at] !== "\n") at += 1;
    } else if (text.startsWith("/*", at)) {
      const end = text.indexOf("*/", at + 2);
      at = end < 0 ? text.length : end + 2;
    } else {
      lineStart = false;
      const string = /^(?:u8|u|U|L)?(R?)"/.exec(text.slice(at, at + 4));
      if (string) {
        at += string[0].length;
        let value = "";
        if (string[1]) {
          const open = text.indexOf("(", at);
          const close = `)${text.slice(at, open)}"`;
          const end = text.indexOf(close, open);
          value = text.slice(open + 1, end);
          at = end + close.length;
        } else {
          while (at < text.length && text[at] !== '"') {
            if (text[at] === "\\") {
              const next = text[at + 1];
              const hex = next === "x" ? /^x([0-9a-fA-F]+)/.exec(text.slice(at + 1)) : null;
              if (hex) {
                value += String.fromCharCode(parseInt(hex[1], 16));
                at += 1 + hex[0].length;
              } else {
                value += escapes[next] ?? next;
                at += 2;
              }
            } else {
              value += text[at];
              at += 1;
            }
          }
          at += 1;
        }
        while (/\w/.test(text[at] ?? "")) at += 1; // a literal's suffix ("sv")
        tokens.push({ kind: "string", value });
      } else if (c === "'") {
        const end = /^'(?:\\.|[^'\\])*'/.exec(text.slice(at));
        at += end ? end[0].length : 1;
        tokens.push({ kind: "number" });
      } else if (/\d/.test(c)) {
        at += /^[\d\w.']+/.exec(text.slice(at))[0].length;
        tokens.push({ kind: "number" });
      } else if (/[A-Za-z_]/.test(c)) {
        const name = /^\w+(?:\s*::\s*\w+)*/.exec(text.slice(at))[0];
        at += name.length;
        tokens.push({ kind: "name", value: name.replace(/\s+/g, "") });
      } else {
        const punct = ["::", "->", "<<", ">>", "&&", "||", "==", "!=", "<=", ">=", "+=", "++"].find((two) => text.startsWith(two, at)) ?? c;
        at += punct.length;
        tokens.push({ kind: "punct", value: punct });
      }
    }
  }
  return tokens;
}

const kStringTypes = new Set(["std::string", "std::string_view", "string", "string_view"]);

// The string expressions of the tokens: each a list of parts, {text} or {constant: name} or
// {unknown: true}, holding at least one literal; and the constants they declare (name → parts).
function cppStrings(tokens) {
  const expressions = [];
  const constants = new Map();
  const isPunct = (token, value) => token?.kind === "punct" && token.value === value;
  // Skips a balanced group opening at `at`; the index after it.
  const group = (at) => {
    const pairs = { "(": ")", "{": "}", "[": "]" };
    const close = pairs[tokens[at].value];
    let depth = 0;
    for (let index = at; index < tokens.length; index += 1) {
      if (isPunct(tokens[index], tokens[at].value)) depth += 1;
      else if (isPunct(tokens[index], close) && --depth === 0) return index + 1;
    }
    return tokens.length;
  };
  // One operand at `at`: [part, next index], or null.
  const operand = (at) => {
    const token = tokens[at];
    if (token?.kind === "string") {
      let text = "";
      let next = at;
      while (tokens[next]?.kind === "string") text += tokens[next++].value;
      return [{ text }, next];
    }
    if (token?.kind === "name") {
      let next = at + 1;
      // std::string(kName), std::string_view{kName}: the constant itself.
      if (kStringTypes.has(token.value) && (isPunct(tokens[next], "(") || isPunct(tokens[next], "{"))) {
        const end = group(next);
        if (end === next + 3 && tokens[next + 1].kind === "name") return [{ constant: tokens[next + 1].value }, end];
        if (end === next + 3 && tokens[next + 1].kind === "string") return [{ text: tokens[next + 1].value }, end];
        return [{ unknown: true }, end];
      }
      let called = false;
      for (;;) {
        if (isPunct(tokens[next], "(") || isPunct(tokens[next], "[")) {
          next = group(next);
          called = true;
        } else if ((isPunct(tokens[next], ".") || isPunct(tokens[next], "->")) && tokens[next + 1]?.kind === "name") {
          next += 2;
          called = true;
        } else break;
      }
      return [called ? { unknown: true } : { constant: token.value }, next];
    }
    if (isPunct(token, "(")) return [{ unknown: true }, group(at)];
    return null;
  };
  const continues = new Set(["+", ".", "->", "::"]);
  const consumed = new Set();
  for (let at = 0; at < tokens.length; at += 1) {
    const before = tokens[at - 1];
    if (consumed.has(at) || (before?.kind === "punct" && continues.has(before.value))) continue;
    const first = operand(at);
    if (!first) continue;
    const parts = [first[0]];
    const starts = [at];
    let next = first[1];
    while (isPunct(tokens[next], "+")) {
      const more = operand(next + 1);
      if (!more) break;
      parts.push(more[0]);
      starts.push(next + 1);
      next = more[1];
    }
    if (!parts.some((part) => "text" in part)) continue;
    // The literals at its top level belong to it; those inside a call it holds start their own.
    starts.forEach((start, index) => {
      if ("text" in parts[index]) for (let literal = start; tokens[literal]?.kind === "string"; literal += 1) consumed.add(literal);
    });
    expressions.push(parts);
    // `const… kName = "…";`, `kName[] = …`, `kName{…}`: a constant, when its statement says const.
    let name = at - 1;
    if (isPunct(tokens[name], "=") || isPunct(tokens[name], "{")) name -= 1;
    if (isPunct(tokens[name], "]") && isPunct(tokens[name - 1], "[")) name -= 2;
    if (tokens[name]?.kind !== "name" || name === at - 1) continue;
    let statement = name;
    while (statement > 0 && !(tokens[statement - 1].kind === "punct" && ";{}".includes(tokens[statement - 1].value))) statement -= 1;
    if (!tokens.slice(statement, name).some((token) => token.kind === "name" && /^(const|constexpr)$/.test(token.value))) continue;
    const last = tokens[name].value.split("::").at(-1);
    if (!constants.has(last)) constants.set(last, []);
    constants.get(last).push(parts);
  }
  return { expressions, constants };
}

// The text of a string expression, its constants resolved: first those of its own file, then one of
// the same name elsewhere when every file that has it gives it the same value.
function resolver(files) {
  const values = new Map();
  const resolve = (parts, own, seen = new Set()) =>
    parts
      .map((part) => {
        if ("text" in part) return part.text;
        if ("unknown" in part) return kNativeValue;
        const last = part.constant.split("::").at(-1);
        if (seen.has(last)) return kNativeValue;
        const inner = new Set([...seen, last]);
        const local = own.constants.get(last);
        if (local?.length === 1) return resolve(local[0], own, inner);
        const everywhere = new Set(files.flatMap((file) => (file.constants.get(last) ?? []).map((found) => resolve(found, file, inner))));
        return everywhere.size === 1 ? [...everywhere][0] : kNativeValue;
      })
      .join("");
  return (parts, own) => {
    const key = parts;
    if (!values.has(key)) values.set(key, resolve(parts, own));
    return values.get(key);
  };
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

// The native side's events: {raised: [{name, target, where}], listened: [...], unread: [{what,
// where}]}, from the C++ sources under the folders (tests left out), files relative to their folder.
export function nativeEvents(folders, modulesDir) {
  const ts = loadTypescript(modulesDir);
  const files = [];
  for (const folder of [folders].flat()) {
    for (const path of sourcesUnder(resolve(folder), /\.(cpp|hpp)$/)) {
      files.push({ where: relative(resolve(folder), path), ...cppStrings(cppTokens(readFileSync(path, "utf8"))) });
    }
  }
  const text = resolver(files);
  const events = { raised: [], listened: [], unread: [] };
  const add = (list, entry) => list.some((known) => JSON.stringify(known) === JSON.stringify(entry)) || list.push(entry);
  for (const file of files) {
    for (const parts of file.expressions) {
      const script = text(parts, file);
      if (!/Event/.test(script)) continue;
      const tree = ts.createSourceFile("script.js", script, ts.ScriptTarget.Latest, true, ts.ScriptKind.JS);
      // A piece of a script (a constant the code joins to others) is read where it is joined.
      if (tree.parseDiagnostics.length > 0) continue;
      const found = scriptEvents(ts, tree, eventClasses(ts, [tree]));
      for (const { name, target } of found.raised) add(events.raised, { name, target, where: file.where });
      for (const { name, target } of found.listened) add(events.listened, { name, target, where: file.where });
      for (const entry of found.unread) add(events.unread, { ...entry, what: entry.what.replaceAll(kNativeValue, "…"), where: file.where });
    }
  }
  return events;
}

// ---- The pages ----------------------------------------------------------------------------------

function modulesUnder(folder) {
  return sourcesUnder(folder, /\.tsx?$/).filter((path) => !path.endsWith(".d.ts"));
}

function moduleTarget(from, specifier, known) {
  const base = resolve(dirname(from), specifier.replace(/\.js$/, ""));
  return [`${base}.ts`, `${base}.tsx`, join(base, "index.ts")].find((candidate) => known.has(candidate)) ?? null;
}

// A module's imports that load code: {loaded: those it loads with itself, later: those it loads on
// demand}. A type-only import loads nothing.
function importsOf(ts, tree, file, known) {
  const loaded = new Set();
  const later = new Set();
  const add = (set, specifier) => {
    const next = specifier && ts.isStringLiteralLike(specifier) && specifier.text.startsWith(".") ? moduleTarget(file, specifier.text, known) : null;
    if (next) set.add(next);
  };
  walk(ts, tree, (node) => {
    if (ts.isImportDeclaration(node)) {
      const clause = node.importClause;
      const named = clause?.namedBindings;
      const onlyTypes = clause && (clause.isTypeOnly || (!clause.name && named && ts.isNamedImports(named) && named.elements.length > 0 && named.elements.every((element) => element.isTypeOnly)));
      if (!onlyTypes) add(loaded, node.moduleSpecifier);
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && !node.isTypeOnly) {
      add(loaded, node.moduleSpecifier);
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      add(later, node.arguments[0]);
    }
  });
  return { loaded, later };
}

// Each page of the folder (an HTML file whose module script lies under src/): what each module it
// reaches raises ({name, target, where}), where it listens ({name, target, where, later: the module
// is loaded on demand}), and what it raises unread ({what, where}).
export function pageEvents(uiFolder, modulesDir) {
  const ts = loadTypescript(modulesDir);
  const src = resolve(uiFolder, "src");
  const files = modulesUnder(src);
  const known = new Set(files);
  const trees = new Map(files.map((file) => [file, ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true, ts.ScriptKind.TS)]));
  const classes = eventClasses(ts, [...trees.values()]);
  const imports = new Map(files.map((file) => [file, importsOf(ts, trees.get(file), file, known)]));
  const events = new Map(files.map((file) => [file, scriptEvents(ts, trees.get(file), classes)]));
  // The modules loaded with `from`, itself included.
  const loadedWith = (from) => {
    const reached = new Set();
    const visit = (file) => {
      if (reached.has(file)) return;
      reached.add(file);
      for (const next of imports.get(file)?.loaded ?? []) visit(next);
    };
    visit(from);
    return reached;
  };
  const pages = {};
  for (const html of readdirSync(resolve(uiFolder)).filter((name) => name.endsWith(".html")).sort()) {
    const script = /<script\s+type="module"\s+src="\/?([^"]+)"/.exec(readFileSync(resolve(uiFolder, html), "utf8"));
    if (!script) continue;
    const entry = resolve(uiFolder, script[1]);
    const first = loadedWith(entry);
    const every = new Set();
    const queue = [entry];
    while (queue.length > 0) {
      const file = queue.shift();
      for (const next of loadedWith(file)) {
        if (every.has(next)) continue;
        every.add(next);
        queue.push(...(imports.get(next)?.later ?? []));
      }
    }
    const page = { raised: [], listened: [], unread: [], loadedWith: {} };
    for (const file of [...every].sort()) {
      const where = relative(src, file);
      const found = events.get(file) ?? { raised: [], listened: [], unread: [] };
      page.raised.push(...found.raised.map((event) => ({ ...event, where })));
      page.listened.push(...found.listened.map((event) => ({ ...event, where, later: !first.has(file) })));
      page.unread.push(...found.unread.map((entry) => ({ ...entry, where })));
      page.loadedWith[where] = [...loadedWith(file)].map((other) => relative(src, other)).sort();
    }
    pages[basename(html, ".html")] = page;
  }
  return pages;
}

// ---- The rule -----------------------------------------------------------------------------------

// Why no listener hears an event on `target` among `listeners` (those that count), or null when one
// does; `all` are every listener of the name, to say where the others are.
function unheard(name, target, counting, all) {
  if (counting.some((listener) => listener.name === name && listener.target === target)) return null;
  const same = all.filter((listener) => listener.name === name);
  const elsewhere = same.find((listener) => listener.target !== target);
  if (elsewhere) return `its listener is on ${elsewhere.target} (${elsewhere.where}), not on ${target}`;
  const later = same.find((listener) => listener.later && listener.target === target);
  if (later) return `its only listener is in ${later.where}, a module loaded on demand, which misses every one raised before it loads`;
  return null;
}

// What a script does with an event the check cannot follow, and what to do about it.
const unreadLine = (what, how, where) =>
  how === "name"
    ? `raises an event named by "${what}" (${where}): write its name out, so that its listener can be checked`
    : `builds "${what}" (${where}) but does not raise it there: raise it with dispatchEvent on window or document where it is built, so that its listener can be checked`;

// The events raised with no listener, one line each.
export function unheardEvents(pages, native) {
  const problems = [];
  const nativeListens = native.listened ?? [];
  for (const [name, page] of Object.entries(pages)) {
    for (const { what, how, where } of page.unread) problems.push(`the ${name} page ${unreadLine(what, how, where)}`);
    const told = new Set();
    for (const { name: event, target, where } of page.raised) {
      const loaded = new Set(page.loadedWith[where] ?? []);
      const counting = [...page.listened.filter((listener) => !listener.later || loaded.has(listener.where)), ...nativeListens];
      const key = `${event} ${target}`;
      if (told.has(key) || counting.some((listener) => listener.name === event && listener.target === target)) continue;
      told.add(key);
      const why = unheard(event, target, counting, [...page.listened, ...nativeListens]);
      problems.push(
        why
          ? `the ${name} page raises "${event}" on ${target} (${where}), which nothing there listens to: ${why}`
          : `the ${name} page raises "${event}" (${where}), which nothing listens to: no listener in the page's modules or on the native side`,
      );
    }
  }
  for (const { what, how, where } of native.unread ?? []) problems.push(`the app ${unreadLine(what, how, where)}`);
  const pageListeners = Object.values(pages).flatMap((page) => page.listened);
  const told = new Set();
  for (const { name, target } of native.raised ?? []) {
    const key = `${name} ${target}`;
    if (told.has(key)) continue;
    told.add(key);
    const files = native.raised.filter((event) => event.name === name && event.target === target).map((event) => event.where);
    if (pageListeners.some((listener) => !listener.later && listener.name === name && listener.target === target)) continue;
    const why = unheard(name, target, [], pageListeners);
    problems.push(`the app raises "${name}" in a page (${files.join(", ")}), which no page listens to${why ? `: ${why}` : ""}`);
  }
  return problems;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const [command, from, to, modulesDir] = process.argv.slice(2);
  if (command === "native" && from && to && modulesDir) {
    // Rewritten only when the events change, so that an edit of a C++ source elsewhere rebuilds no page.
    const text = `${JSON.stringify(nativeEvents(from, modulesDir), null, 2)}\n`;
    if (!existsSync(to) || readFileSync(to, "utf8") !== text) writeFileSync(to, text);
    process.exit(0);
  }
  if (command === "check" && from && to && modulesDir) {
    const problems = unheardEvents(pageEvents(from, modulesDir), JSON.parse(readFileSync(to, "utf8")));
    for (const problem of problems) console.error(problem);
    process.exit(problems.length > 0 ? 1 : 0);
  }
  console.error("usage: page-events.mjs native <C++ source folder> <out json> <node_modules> | check <ui folder> <native events json> <node_modules>");
  process.exit(2);
}
