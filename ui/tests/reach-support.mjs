// Shared by the tests that walk a page with the keyboard at the person's text size: every stop the
// Tab key reaches must lie inside the window, be the element under its own centre (not clipped
// away), be a target of at least 24 × 24 px (with the label it lies in), and leave the notch where it is (no Tab scrolls it
// sideways).
import { settle } from "./harness.mjs";

// The person's text size: the browser's default font size, which the page's rem units follow.
export async function textSize(page, percent) {
  const session = await page.context().newCDPSession(page);
  try {
    await session.send("Page.setFontSizes", { fontSizes: { standard: (16 * percent) / 100, fixed: (13 * percent) / 100 } });
  } finally {
    await session.detach();
  }
  await settle(page);
}

// Tabs from the top of the page to the last stop; what is wrong with each stop, one line each. `root`
// is the page's root element, which no Tab may move.
export async function walk(page, where, root = "#root") {
  await page.evaluate(() => {
    document.activeElement?.blur?.();
    window.__stops = new WeakMap();
  });
  const found = [];
  for (let count = 0; count < 100; count += 1) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(([at, rootSelector]) => {
      const element = document.activeElement;
      if (!element || element === document.body || window.__stops.has(element)) return null;
      window.__stops.set(element, at);
      const name = element.id ? `#${element.id}` : `${element.localName}${element.className ? `.${element.className}` : ""} "${(element.textContent ?? "").trim().slice(0, 24)}"`;
      const box = element.getBoundingClientRect();
      // A control inside its label is pressed through itself and all of the label.
      const label = element.closest("label")?.getBoundingClientRect() ?? box;
      const target = {
        width: Math.max(box.right, label.right) - Math.min(box.left, label.left),
        height: Math.max(box.bottom, label.bottom) - Math.min(box.top, label.top),
      };
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const moved = [];
      for (let up = element; up; up = up.parentElement) if (up.scrollLeft !== 0) moved.push(up.id || up.localName);
      const root = document.querySelector(rootSelector).getBoundingClientRect();
      if (root.left !== 0 || root.top !== 0) moved.push(`${rootSelector} at ${root.left},${root.top}`);
      return {
        name,
        box: [box.left, box.top, box.right, box.bottom].map(Math.round),
        size: [target.width, target.height].map((n) => Math.round(n * 10) / 10),
        window: [innerWidth, innerHeight],
        shown: hit !== null && (hit === element || element.contains(hit)),
        hit: hit ? `${hit.localName}${hit.id ? `#${hit.id}` : ""}${hit.className ? `.${hit.className}` : ""}` : "nothing",
        moved,
      };
    }, [count, root]);
    if (!stop) break;
    const [left, top, right, bottom] = stop.box;
    const [width, height] = stop.window;
    if (left < 0 || top < 0 || right > width || bottom > height) found.push(`${where}: ${stop.name} at x ${left}…${right}, y ${top}…${bottom}, outside the ${width} × ${height} window`);
    else if (!stop.shown) found.push(`${where}: ${stop.name} is not the element under its own centre: ${stop.hit} is (clipped or covered)`);
    if (stop.size[0] < 24 || stop.size[1] < 24) found.push(`${where}: ${stop.name} is a ${stop.size[0]} × ${stop.size[1]} px target`);
    if (stop.moved.length > 0) found.push(`${where}: the Tab to ${stop.name} scrolled the notch (${stop.moved.join(", ")})`);
  }
  return found;
}
