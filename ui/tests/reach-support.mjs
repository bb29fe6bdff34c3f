// Shared by the tests that open the setup and consent pages at the notch's widths and walk a page with
// the keyboard at the person's text size: every stop the
// Tab key reaches must lie inside the window, be the element under its own centre (not clipped
// away), be a target of at least 24 × 24 px (with the label it lies in), and leave the notch where it is (no Tab scrolls it
// sideways).
import { openPage, settle, waitFor } from "./harness.mjs";

// The setup page at a width, its start done (the notch's expanded height).
export const openSetup = (shared, width) =>
  openPage(shared.browser, shared.server.origin, "/index.html", {
    viewport: { width, height: 274 },
    script: { console_address: { value: "https://acme.example" }, access_saved: { value: false } },
    ready: () => window.__mock.calls.some((call) => call.command === "access_saved"),
  });

// 120 characters, the longest company name a desktop state may carry.
export const kLongCompany = "Compañía Internacional de Servicios Logísticos y Transporte Marítimo del Atlántico Norte, Sociedad Anónima de Capital V";
// A ready pairing on Linux for that company, with `fields` changed.
export const consentRecord = (fields = {}) => ({ company: kLongCompany, platform: "linux", supported: true, accessibility: true, screen_capture: true, active: false, ...fields });

// The consent page at a width with the pairing `record`, its dialog shown.
export async function openConsent(shared, width, record = consentRecord()) {
  const view = await openPage(shared.browser, shared.server.origin, "/desktop-consent.html", {
    viewport: { width, height: 308 },
    script: { desktop_pair_pending: { value: record } },
    globals: { __VELKOR_DESKTOP_PRESENTATION: 7 },
    ready: () => document.querySelector("#desktop-consent") !== null,
  });
  await waitFor(view.page, () => !document.querySelector("#desktop-consent").hidden && document.querySelector(".desktop-company").textContent !== "");
  return view;
}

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
