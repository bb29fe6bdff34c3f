// Fails (exit 1) when the modules under the given folder import each other in a circle, naming the
// modules of each circle. Static, dynamic and type-only imports all count: a circle of any kind
// ties the modules into one.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const kImport = /(?:\bimport|\bexport)\s[^;]*?\bfrom\s*["'](\.[^"']+)["']|\bimport\s*\(\s*["'](\.[^"']+)["']\s*\)/g;

function modules(folder) {
  const found = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found.push(...modules(path));
    else if (/\.tsx?$/.test(name) && !name.endsWith(".d.ts")) found.push(path);
  }
  return found;
}

function target(from, specifier, known) {
  const base = resolve(dirname(from), specifier.replace(/\.js$/, ""));
  return [`${base}.ts`, `${base}.tsx`, join(base, "index.ts")].find((candidate) => known.has(candidate)) ?? null;
}

// The modules under the folder (absolute paths) and the modules each imports.
export function importGraph(folder) {
  const files = modules(resolve(folder));
  const known = new Set(files);
  const edges = new Map();
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    const to = new Set();
    for (const match of text.matchAll(kImport)) {
      const next = target(file, match[1] ?? match[2], known);
      if (next) to.add(next);
    }
    edges.set(file, [...to]);
  }
  return { files, edges };
}

// Every circle, as the list of modules in one strongly connected group (Tarjan).
export function importCircles(folder) {
  const { files, edges } = importGraph(folder);
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const circles = [];
  const visit = (file) => {
    index.set(file, counter);
    low.set(file, counter);
    counter += 1;
    stack.push(file);
    onStack.add(file);
    for (const next of edges.get(file)) {
      if (!index.has(next)) {
        visit(next);
        low.set(file, Math.min(low.get(file), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(file, Math.min(low.get(file), index.get(next)));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const group = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      group.push(member);
    } while (member !== file);
    if (group.length > 1 || edges.get(file).includes(file)) circles.push(group.map((path) => relative(folder, path)).sort());
  };
  for (const file of files) if (!index.has(file)) visit(file);
  return circles;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const folder = process.argv[2];
  if (!folder) {
    console.error("usage: import-circles.mjs <source folder>");
    process.exit(2);
  }
  const circles = importCircles(folder);
  for (const circle of circles) console.error(`import circle under ${folder}: ${circle.join(", ")}`);
  process.exit(circles.length > 0 ? 1 : 0);
}
