// Fails (exit 1) unless every command of the pages' table (src/commands.ts) is a row of the app's
// command table with the same argument keys. The app's table comes as JSON written by the build.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

// The mismatches between the pages' rows and the app's, one line each.
export function commandMismatches(pages, app) {
  const problems = [];
  for (const [name, keys] of Object.entries(pages)) {
    const known = app[name];
    if (!known) {
      problems.push(`the pages call "${name}", which the app's command table does not have`);
      continue;
    }
    const ours = [...keys].sort().join(", ");
    const theirs = [...known].sort().join(", ");
    if (ours !== theirs) problems.push(`"${name}" takes [${theirs}] in the app's command table, [${ours}] in the pages'`);
  }
  return problems;
}

// The pages' table, read from its TypeScript source.
export async function pageCommands(source, modulesDir) {
  const typescript = createRequire(import.meta.url)(join(modulesDir, "typescript"));
  const output = typescript.transpileModule(readFileSync(source, "utf8"), {
    compilerOptions: { target: typescript.ScriptTarget.ES2022, module: typescript.ModuleKind.ESNext },
  }).outputText;
  const module = await import(`data:text/javascript;base64,${Buffer.from(output).toString("base64")}`);
  return module.kCommands;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const [table, source, modulesDir] = process.argv.slice(2);
  if (!table || !source || !modulesDir) {
    console.error("usage: command-table.mjs <app table json> <pages' commands.ts> <node_modules>");
    process.exit(2);
  }
  const problems = commandMismatches(await pageCommands(source, modulesDir), JSON.parse(readFileSync(table, "utf8")));
  for (const problem of problems) console.error(problem);
  process.exit(problems.length > 0 ? 1 : 0);
}
