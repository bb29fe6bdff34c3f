// Every control the keyboard reaches lies inside the window at every width the notch takes and with
// the person's text at 200 %: each view is walked with Tab, and each stop must lie inside the window,
// be the element under its own centre (not clipped away), be a target of at least 24 × 24 px, and
// leave the notch where it is (no Tab scrolls it sideways).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { settle, useBrowser, waitFor } from "./harness.mjs";
import { textSize, walk } from "./reach-support.mjs";
import { kWorker, openWorkspace, reply, task, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);

// width, text size in %: the notch's widths, and the widest with the text doubled.
const kSizes = [[656, 100], [624, 100], [584, 100], [440, 100], [360, 100], [656, 200]];
const kHeight = 308;
// The notch's size in each presentation the page asks for; narrower where the screen limits it.
const kPresentations = { expand: [656, 240], card: [656, 168], workspace: [656, 308], review: [800, 620] };

// Gives the page the window the app gives it: the size of the presentation it asked for last, at
// most `width` wide, until the page asks for no other (a fit follows what the view needs).
async function presented(view, width) {
  for (let round = 0; round < 6; round += 1) {
    await view.flush(2);
    const last = view.actions().filter((action) => /^(peek|compact|notice|expand|card|workspace|review|fit-\d+)(-instant)?$/.test(action)).at(-1) ?? "";
    const kind = last.replace(/-instant$/, "");
    const [w, h] = kind.startsWith("fit-") ? [656, Number(kind.slice(4))] : (kPresentations[kind] ?? [656, kHeight]);
    const size = { width: Math.min(width, w), height: h };
    const now = view.page.viewportSize();
    if (now.width === size.width && now.height === size.height) return `${kind} ${size.width} × ${size.height}`;
    await view.page.setViewportSize(size);
    await settle(view.page);
  }
  throw new Error("the page kept asking for another size");
}
const kUpdate = { code: null, current_version: "0.1.21", notes: "Mejoras.", percent: null, phase: "available", version: "0.2.0" };
const kFolders = ["a", "b"].map((letter, at) => ({ id: `lf-${letter.repeat(32)}`, name: ["Informes", "Facturas"][at], state: "permission" }));

const rootFontPx = (page) => page.evaluate(() => parseFloat(getComputedStyle(document.querySelector("#root")).fontSize));

const panel = (page, name) => page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: value } })), name);
const shown = (page, name) => waitFor(page, (wanted) => document.querySelector("#view")?.dataset.view === wanted && !document.querySelector("#view .loading"), name);

// Every expanded view, each with work in it, reached as the person reaches it.
const kViews = [
  ["approvals (two approvals and a draft)", async (view) => {
    await view.page.click('.views [data-view="approvals"]');
    await shown(view.page, "approvals");
    await view.page.locator('[data-pending="ad-7"]').waitFor();
  }],
  ["home (update notice, the latest delivery)", async (view) => {
    await panel(view.page, "home");
    await shown(view.page, "home");
    await view.page.locator("#open-latest").waitFor();
  }],
  ["chat", async (view) => {
    await panel(view.page, "chat");
    await shown(view.page, "chat");
  }],
  ["desktop", async (view) => {
    await panel(view.page, "desktop");
    await shown(view.page, "desktop");
  }],
  ["folders (two needing permission on macOS)", async (view) => {
    await panel(view.page, "files");
    await shown(view.page, "folders");
    await view.page.evaluate((detail) => window.dispatchEvent(new CustomEvent("velkor-local-folders", { detail })), {
      enabled: true, error: null, folders: kFolders, online: true, picking: false, platform: "macos", worker: kWorker,
    });
    await view.page.locator(`[data-folder="${kFolders[1].id}"]`).waitFor();
  }],
  ["settings (update row, notifications denied)", async (view) => {
    await panel(view.page, "settings");
    await shown(view.page, "settings");
    await view.page.locator("#notification-settings").waitFor();
  }],
  ["the review", async (view) => {
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-delivery")));
    await view.page.locator(".review #save-delivery").waitFor();
  }],
  ["the switcher", async (view) => {
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-switcher")));
    await view.page.locator(".switcher").waitFor();
  }],
];

describe("every Tab stop inside the window", () => {
  for (const [width, percent] of kSizes) {
    const size = `${width} px${percent !== 100 ? ` with the text at ${percent} %` : ""}`;

    test(`the workspace at ${size}, every view`, async () => {
      const view = await openWorkspace(shared, {
        viewport: { width, height: kHeight },
        globals: { __VELKOR_UPDATE_STATE: kUpdate },
        handshake: { share_supported: true, notifications_supported: true },
        script: { workspace_notifications: { value: { authorization: "denied", enabled: false, supported: true } } },
        paths: {
          "/hosted/tasks": reply(200, { items: [task(1, "running"), task(2, "completed", "Informe listo")] }),
          "/hosted/native-permissions": reply(200, { items: [{ id: "np_1", state: "pending", summary: "Abrir la hoja de cálculo" }, { id: "np_2", state: "pending", summary: "Enviar el correo" }] }),
          "/hosted/action-drafts": reply(200, { items: [{ id: "ad-7", state: "pending", title: "Enviar el informe", body: "Para: equipo" }] }),
          "/hosted/desktop/files": reply(200, { items: [] }),
        },
      });
      const before = await rootFontPx(view.page);
      await textSize(view.page, percent);
      const grown = Math.round((await rootFontPx(view.page)) / before * 100);
      assert.equal(grown, percent, `the page's text at ${percent} % of the person's size is ${grown} % of its own`);
      await waitForActions(view, 3);
      await waitFor(view.page, () => document.querySelector("#root")?.dataset.phase === "workspace");
      // The pending approvals open the notch on their own.
      await waitFor(view.page, () => document.querySelector("#root").dataset.expanded === "true");
      const found = [];
      for (const [name, reach] of kViews) {
        await reach(view);
        await settle(view.page);
        const size = await presented(view, width);
        found.push(...(await walk(view.page, `${name} at ${size}`)));
      }
      assert.deepEqual(found, []);
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });

    test(`the start-up card at ${size}: its corner button tells that it opens the card, and every stop lies inside`, async () => {
      const view = await openWorkspace(shared, {
        viewport: { width, height: kHeight },
        globals: { __VELKOR_UPDATE_STATE: kUpdate },
        paths: { "/hosted/compatibility": reply(404, {}) },
      });
      await textSize(view.page, percent);
      await view.page.locator("#corner").waitFor();
      await waitFor(view.page, () => document.querySelector("#corner").textContent === "Revisar actualización");
      const folded = await view.page.getAttribute("#corner", "aria-expanded");
      await view.page.click("#corner");
      await view.page.locator("#incompatible").waitFor();
      const open = await view.page.getAttribute("#corner", "aria-expanded");
      assert.deepEqual({ folded, open }, { folded: "false", open: "true" });
      const at = await presented(view, width);
      assert.deepEqual(await walk(view.page, `the incompatibility card at ${at}`), []);
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }
});
