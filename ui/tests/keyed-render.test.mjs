// The workspace page's keyed renderer in Chromium over a seeded random sequence of list changes
// (rows added, removed, shuffled, reversed, moved one place): after each, the rows are the wanted
// ones in order, a row that stays keeps its node, the row holding the focus is never moved (so it
// keeps the focus), and without a focus to keep the renderer moves no more rows than those off the
// longest run already in order.
//
// VELKOR_RENDER_SEED chooses the sequence; the seed is printed so that a failure can be run again.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { useBrowser } from "./harness.mjs";

const shared = useBrowser(before, after);
const kSeed = Number(process.env.VELKOR_RENDER_SEED ?? 8401);
const kSteps = 300;

describe("the keyed renderer", () => {
  test(`seed ${kSeed}: ${kSteps} list changes keep order, nodes and focus, with the fewest moves`, async () => {
    const context = await shared.browser.newContext();
    const page = await context.newPage();
    await page.goto(`${shared.server.origin}/src/workspace/vdom.js`);
    console.log(`keyed renderer: seed ${kSeed}`);
    const failures = await page.evaluate(async ({ seed, steps }) => {
      const { h, patch } = await import("/src/workspace/vdom.js");
      let state = seed >>> 0;
      const random = () => {
        state = (state * 1664525 + 1013904223) >>> 0;
        return state / 2 ** 32;
      };
      const int = (n) => Math.floor(random() * n);
      const root = document.createElement("div");
      document.body.append(root);
      const render = (keys) => patch(root, [h("ul", {}, keys.map((key) => h("li", { key }, h("button", { type: "button" }, key))))]);
      // The longest run of `values` that increases: the oracle, by the plain quadratic count.
      const longestRun = (values) => {
        const best = values.map(() => 1);
        values.forEach((value, i) => {
          for (let j = 0; j < i; j += 1) if (values[j] < value) best[i] = Math.max(best[i], best[j] + 1);
        });
        return Math.max(0, ...best);
      };
      let next = 0;
      let keys = Array.from({ length: 40 }, () => `k${next++}`);
      render(keys);
      const failures = [];
      for (let step = 0; step < steps && failures.length < 5; step += 1) {
        const list = root.firstChild;
        const nodes = new Map([...list.children].map((row) => [row.textContent, row]));
        const change = int(6);
        let wanted = [...keys];
        if (change === 0) wanted = wanted.filter(() => random() > 0.2);
        else if (change === 1) for (let n = int(5) + 1; n > 0; n -= 1) wanted.splice(int(wanted.length + 1), 0, `k${next++}`);
        else if (change === 2) for (let i = wanted.length - 1; i > 0; i -= 1) { const j = int(i + 1); [wanted[i], wanted[j]] = [wanted[j], wanted[i]]; }
        else if (change === 3) wanted.reverse();
        else if (change === 4 && wanted.length > 1) { const [row] = wanted.splice(int(wanted.length), 1); wanted.splice(int(wanted.length + 1), 0, row); }
        // Sometimes a row that stays holds the focus.
        const kept = wanted.filter((key) => nodes.has(key));
        const focusKey = kept.length > 0 && random() < 0.5 ? kept[int(kept.length)] : null;
        if (focusKey) nodes.get(focusKey).firstChild.focus();
        else document.activeElement?.blur();
        const observer = new MutationObserver(() => {});
        observer.observe(list, { childList: true });
        render(wanted);
        const records = observer.takeRecords();
        observer.disconnect();
        // A removed row that was wanted again was moved; rows left out are removed for good.
        const movedRows = new Set();
        for (const record of records) for (const node of record.removedNodes) if (node.isConnected) movedRows.add(node);
        const where = `step ${step} (change ${change})`;
        const shown = [...root.firstChild.children].map((row) => row.textContent);
        if (shown.join() !== wanted.join()) failures.push(`${where}: rows ${shown.join()} instead of ${wanted.join()}`);
        for (const key of kept) if (root.firstChild.children[wanted.indexOf(key)] !== nodes.get(key)) failures.push(`${where}: ${key} was made anew`);
        if (focusKey) {
          if (document.activeElement !== nodes.get(focusKey).firstChild) failures.push(`${where}: ${focusKey} lost the focus`);
        } else {
          const before = [...nodes.keys()];
          const fewest = kept.length - longestRun(kept.map((key) => before.indexOf(key)));
          if (movedRows.size > fewest) failures.push(`${where}: ${movedRows.size} rows moved where ${fewest} would do`);
        }
        keys = wanted;
      }
      return failures;
    }, { seed: kSeed, steps: kSteps });
    assert.deepEqual(failures, []);
    await context.close();
  });
});
