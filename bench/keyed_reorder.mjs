// Times the workspace page's keyed renderer in Debian's Chromium over a task list of `count` rows:
// each round renders the list again, either in the same order or reversed from the last one. After a
// warm-up, `rounds` rounds of each kind alternate; every round is checked (rows, order, and that no
// row was made anew) outside its time. Prints {"in_order_ns": [...], "reversed_ns": [...],
// "renderer_cpu_ns": n, "peak_heap_bytes": n, "count": n}. Needs VELKOR_UI_NODE_MODULES (the page
// build's packages); the page sources are served as the page tests serve them.
import { launchBrowser, startServer } from "../ui/tests/harness.mjs";

const [countText, roundsText] = process.argv.slice(2);
const count = Number(countText || 8000);
const rounds = Number(roundsText || 7);

const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${server.origin}/src/workspace/vdom.js`);
  const session = await context.newCDPSession(page);
  await session.send("Performance.enable");
  const metrics = async () => Object.fromEntries((await session.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  await page.evaluate(async (n) => {
    const { h, patch } = await import("/src/workspace/vdom.js");
    const ids = Array.from({ length: n }, (_, i) => `tk-${String(i).padStart(32, "0")}`);
    const root = document.createElement("div");
    document.body.append(root);
    let order = ids;
    const render = (list) => patch(root, [h("ul", { className: "tasks" }, list.map((id) => h("li", { key: id, "data-state": "completed" }, `completed: ${id}`)))]);
    render(order);
    const made = new Set(root.firstChild.childNodes);
    window.__round = (reverse) => {
      const next = reverse ? [...order].reverse() : [...order];
      const start = performance.now();
      render(next);
      const took = performance.now() - start;
      order = next;
      const rows = [...root.firstChild.childNodes];
      const right = rows.length === n && rows.every((row, at) => row.textContent === `completed: ${next[at]}` && made.has(row));
      return { took, right };
    };
  }, count);
  const timed = { in_order_ns: [], reversed_ns: [] };
  let peak = 0;
  const before = await metrics();
  for (let round = -2; round < rounds; round += 1) {
    for (const reverse of [false, true]) {
      const { took, right } = await page.evaluate((flag) => window.__round(flag), reverse);
      if (!right) throw new Error(`a ${reverse ? "reversed" : "same-order"} round left the list wrong`);
      if (round >= 0) timed[reverse ? "reversed_ns" : "in_order_ns"].push(Math.round(took * 1e6));
      peak = Math.max(peak, (await metrics()).JSHeapUsedSize);
    }
  }
  const afterwards = await metrics();
  console.log(JSON.stringify({ ...timed, renderer_cpu_ns: Math.round((afterwards.TaskDuration - before.TaskDuration) * 1e9), peak_heap_bytes: peak, count }));
} finally {
  await browser.close();
  await server.close();
}
