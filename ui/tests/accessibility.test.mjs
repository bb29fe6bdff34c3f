// The three pages as a screen reader hears them and a keyboard drives them, at the notch's widths:
// every view is read through Chromium's accessibility tree, where every control the keyboard reaches
// must have a name, one that says to what it belongs when it repeats per item (by its name or its
// description); every group of controls is named; a role holds only what it owns; and a label sits
// only on a node a reader announces. Then every opener moves the focus into what it opens, and every
// Escape closes the innermost open thing and gives the focus back to what opened it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { settle, useBrowser, waitFor } from "./harness.mjs";
import { kLongCompany, openConsent, openSetup } from "./reach-support.mjs";
import { kWorker, openWorkspace, reply, task, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const kWidths = [656, 624, 584, 440];
const noUpdates = { __VELKOR_UPDATE_VERSION: 0 };
const kFolders = ["a", "b"].map((letter, at) => ({ id: `lf-${letter.repeat(32)}`, name: ["Informes", "Facturas"][at], state: "ready" }));

// ---- Reading the accessibility tree -------------------------------------------------------------

// The roles whose focusable content must be of the roles they own.
const kOwned = {
  listbox: ["option"],
  menu: ["menuitem", "menuitemcheckbox", "menuitemradio"],
  menubar: ["menuitem", "menuitemcheckbox", "menuitemradio"],
  tablist: ["tab"],
  radiogroup: ["radio"],
  tree: ["treeitem"],
};
// The containers that tell apart controls of the same name: a named one of these roles.
const kContexts = new Set(["navigation", "group", "radiogroup", "dialog", "alertdialog", "form", "region", "toolbar", "menu", "listbox", "tablist"]);
const kItems = new Set(["listitem", "row", "treeitem"]);
const kSilent = new Set(["generic", "none", "presentation"]);

async function axTree(page) {
  const session = await page.context().newCDPSession(page);
  try {
    return (await session.send("Accessibility.getFullAXTree")).nodes;
  } finally {
    await session.detach();
  }
}

// What a reader would stumble on in the page as it is now; `where` names the view. (Two controls that
// do the same thing, as the handle and the fold button of an open notch, may share a name.)
async function hearingProblems(page, where) {
  const nodes = await axTree(page);
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const parentOf = new Map();
  for (const node of nodes) for (const child of node.childIds ?? []) parentOf.set(child, node.nodeId);
  const ancestors = function* (node) {
    for (let id = parentOf.get(node.nodeId); id !== undefined; id = parentOf.get(id)) {
      const found = byId.get(id);
      if (found) yield found;
    }
  };
  const property = (node, name) => node.properties?.find((entry) => entry.name === name)?.value?.value;
  const role = (node) => node.role?.value ?? "";
  const nameOf = (node) => String(node.name?.value ?? "").trim();
  const describedAs = (node) => String(node.description?.value ?? "").trim();
  const live = nodes.filter((node) => !node.ignored);
  const focusable = live.filter((node) => property(node, "focusable") === true && role(node) !== "RootWebArea");
  const found = [];
  for (const node of focusable) if (!nameOf(node)) found.push(`${where}: a ${role(node)} without a name`);
  // Controls that repeat per item of a list: of the same role, name and description inside the same
  // named container, nothing tells a reader which item each acts on.
  const seen = new Map();
  for (const node of focusable) {
    if (![...ancestors(node)].some((up) => kItems.has(role(up)))) continue;
    const context = [...ancestors(node)].find((up) => kContexts.has(role(up)) && nameOf(up));
    const key = `${role(node)} "${nameOf(node)}"${describedAs(node) ? ` (${describedAs(node)})` : ""}${context ? ` in ${role(context)} "${nameOf(context)}"` : ""}`;
    seen.set(key, (seen.get(key) ?? 0) + 1);
  }
  for (const [key, count] of seen) if (count > 1 && key.includes('"')) found.push(`${where}: ${count} × ${key}, nothing says which item each is for`);
  const focusableIds = new Set(focusable.map((node) => node.nodeId));
  const inside = (node) => live.filter((other) => focusableIds.has(other.nodeId) && [...ancestors(other)].includes(node));
  for (const node of live) {
    if (["group", "radiogroup"].includes(role(node)) && !nameOf(node) && inside(node).length > 0) found.push(`${where}: a ${role(node)} of controls without a name`);
    const owned = kOwned[role(node)];
    if (owned) {
      for (const member of inside(node)) if (!owned.includes(role(member))) found.push(`${where}: a ${role(node)} holding a ${role(member)} "${nameOf(member)}"`);
    }
    const labelled = node.name?.sources?.some((source) => source.attribute === "aria-label" && source.attributeValue?.value);
    if (labelled && kSilent.has(role(node))) found.push(`${where}: "${nameOf(node)}" labels a ${role(node)} node no reader announces`);
  }
  return found;
}

// The focused element, as a short description: its id, its class or its tag; "body" when none.
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return "body";
    return element.id ? `#${element.id}` : element.getAttribute("data-action") ? `[data-action=${element.getAttribute("data-action")}]` : `${element.localName}.${element.className}`;
  });
const focusInside = (page, selector) => page.evaluate((where) => document.activeElement !== document.body && document.activeElement?.closest(where) !== null, selector);

// ---- The pages ----------------------------------------------------------------------------------

const setupPage = (width) => openSetup(shared, width);
const consentPage = (width) => openConsent(shared, width);

// The workspace with work in every view: a running and a finished task, two approvals and a draft,
// two shared folders.
async function workspacePage(width) {
  const view = await openWorkspace(shared, {
    viewport: { width, height: 308 },
    globals: noUpdates,
    handshake: { share_supported: true },
    paths: {
      "/hosted/tasks": reply(200, { items: [task(1, "running"), task(2, "completed", "Informe listo")] }),
      "/hosted/native-permissions": reply(200, { items: [{ id: "np_1", state: "pending", summary: "Abrir la hoja de cálculo" }, { id: "np_2", state: "pending", summary: "Enviar el correo" }] }),
      "/hosted/action-drafts": reply(200, { items: [{ id: "ad-7", state: "pending", title: "Enviar el informe", body: "Para: equipo" }] }),
      "/hosted/desktop/files": reply(200, { items: [] }),
    },
  });
  await waitForActions(view, 3);
  await waitFor(view.page, () => document.querySelector("#root")?.dataset.phase === "workspace");
  // A pending approval opens the notch on its own: start from the folded notch.
  await waitFor(view.page, () => document.querySelector("#root").dataset.expanded === "true");
  await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
  await waitFor(view.page, () => document.querySelector("#root").dataset.expanded === "false");
  return view;
}

const panel = (page, name) => page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: value } })), name);
const shown = (page, name) =>
  waitFor(page, (wanted) => document.querySelector("#view")?.dataset.view === wanted && !document.querySelector("#view .loading"), name);

// Every view of the workspace, each reached as the person reaches it.
const kWorkspaceViews = [
  ["bar", async () => {}],
  ["home", async (view) => {
    await panel(view.page, "home");
    await shown(view.page, "home");
    await view.page.locator("#open-latest").waitFor();
  }],
  ["chat", async (view) => {
    await panel(view.page, "chat");
    await shown(view.page, "chat");
  }],
  ["approvals", async (view) => {
    await view.page.click('.views [data-view="approvals"]');
    await shown(view.page, "approvals");
    await view.page.locator('[data-pending="np_2"]').waitFor();
  }],
  ["desktop", async (view) => {
    await panel(view.page, "desktop");
    await shown(view.page, "desktop");
  }],
  ["folders", async (view) => {
    await panel(view.page, "files");
    await shown(view.page, "folders");
    await view.page.evaluate((detail) => window.dispatchEvent(new CustomEvent("velkor-local-folders", { detail })), {
      enabled: true, error: null, folders: kFolders, online: true, picking: false, platform: "linux", worker: kWorker,
    });
    await view.page.locator(`[data-folder="${kFolders[1].id}"]`).waitFor();
  }],
  ["settings", async (view) => {
    await panel(view.page, "settings");
    await shown(view.page, "settings");
  }],
  ["review", async (view) => {
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-delivery")));
    await view.page.locator(".review #save-delivery").waitFor();
  }],
  ["switcher", async (view) => {
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-switcher")));
    await view.page.locator(".switcher").waitFor();
  }],
];

const expanded = (view) => view.page.evaluate(() => document.querySelector("#root").dataset.expanded === "true");

// What opens in the workspace, each as the person opens it, and the Escape that closes it.
const kWorkspaceOpeners = [
  ["Enter on the latest delivery's review moves into the review; Escape closes only the review", async (view) => {
    await panel(view.page, "home");
    await shown(view.page, "home");
    await view.page.focus("#open-latest");
    await view.page.keyboard.press("Enter");
    await view.page.locator(".review #save-delivery").waitFor();
    assert.equal(await focusInside(view.page, ".review"), true, `the review did not take the focus: it is on ${await focused(view.page)}`);
    await view.page.keyboard.press("Escape");
    await settle(view.page);
    assert.equal(await view.page.locator(".review").count(), 0, "Escape left the review open");
    assert.equal(await expanded(view), true, "Escape closed the notch with the review");
    assert.notEqual(await focused(view.page), "body", "the review gave the focus back to nothing");
  }],
  ["the shortcut's switcher takes the focus; Escape closes only the switcher and gives the focus to the handle", async (view) => {
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-switcher")));
    await view.page.locator(".switcher").waitFor();
    assert.equal(await focusInside(view.page, ".switcher"), true, `the switcher did not take the focus: it is on ${await focused(view.page)}`);
    await view.page.keyboard.press("Escape");
    await settle(view.page);
    assert.equal(await view.page.locator(".switcher").count(), 0, "Escape left the switcher open");
    assert.equal(await expanded(view), true, "Escape closed the notch with the switcher");
    assert.equal(await focused(view.page), "#handle");
  }],
  ["the switcher opened over the review closes first and gives the focus back to the review", async (view) => {
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-delivery")));
    await view.page.locator(".review #save-delivery").waitFor();
    assert.equal(await focusInside(view.page, ".review"), true, `the review did not take the focus: it is on ${await focused(view.page)}`);
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-open-switcher")));
    await view.page.locator(".switcher").waitFor();
    await view.page.keyboard.press("Escape");
    await settle(view.page);
    assert.equal(await view.page.locator(".switcher").count(), 0, "Escape left the switcher open");
    assert.equal(await view.page.locator(".review").count(), 1, "Escape closed the review before the switcher");
    assert.equal(await focusInside(view.page, ".review"), true, `the focus is on ${await focused(view.page)}`);
  }],
  ["Enter on the pending approvals moves into them; Escape then folds the notch onto its handle", async (view) => {
    await panel(view.page, "home");
    await shown(view.page, "home");
    await view.page.focus("#open-approvals");
    await view.page.keyboard.press("Enter");
    await shown(view.page, "approvals");
    assert.equal(await focusInside(view.page, "#view"), true, `the approvals did not take the focus: it is on ${await focused(view.page)}`);
    await view.page.keyboard.press("Escape");
    await settle(view.page);
    assert.equal(await expanded(view), false, "Escape did not fold the notch");
    assert.equal(await focused(view.page), "#handle");
  }],
];

// ---- The tables ---------------------------------------------------------------------------------

describe("every view is heard whole", () => {
  for (const width of kWidths) {
    test(`the setup page at ${width} px, folded and unfolded`, async () => {
      const view = await setupPage(width);
      const found = await hearingProblems(view.page, "folded");
      await view.page.focus("#toggle");
      await view.page.keyboard.press("Enter");
      await waitFor(view.page, () => document.querySelector("#toggle").getAttribute("aria-expanded") === "true");
      found.push(...(await hearingProblems(view.page, "unfolded")));
      assert.deepEqual(found, []);
      await view.close();
    });

    test(`the consent page at ${width} px, with the company's whole name readable`, async () => {
      const view = await consentPage(width);
      assert.deepEqual(await hearingProblems(view.page, "consent"), []);
      const company = await view.page.locator(".desktop-company").evaluate((element) => {
        const clipped = element.scrollWidth > element.clientWidth + 0.5 || element.scrollHeight > element.clientHeight + 0.5;
        const box = element.getBoundingClientRect();
        // The wrapped name leaves "Permitir" inside the notch.
        const allow = document.querySelector("[data-action=allow]").getBoundingClientRect();
        const inside = (r) => r.left >= 0 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
        return { text: element.textContent, clipped, inside: inside(box), allowInside: inside(allow) };
      });
      assert.deepEqual(company, { text: kLongCompany, clipped: false, inside: true, allowInside: true });
      await view.close();
    });

    test(`the workspace page at ${width} px, every view`, async () => {
      const view = await workspacePage(width);
      const found = [];
      for (const [name, reach] of kWorkspaceViews) {
        await reach(view);
        await settle(view.page);
        found.push(...(await hearingProblems(view.page, name)));
      }
      assert.deepEqual(found, []);
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }
});

describe("the focus follows what opens, and Escape closes the innermost", () => {
  for (const width of kWidths) {
    test(`setup at ${width} px: the keyboard's unfold moves into the panel; Escape folds it back onto its toggle`, async () => {
      const view = await setupPage(width);
      await view.page.focus("#toggle");
      await view.page.keyboard.press("Enter");
      await waitFor(view.page, () => document.querySelector("#toggle").getAttribute("aria-expanded") === "true");
      assert.ok(["#address", "#access"].includes(await focused(view.page)), `the focus is on ${await focused(view.page)}`);
      await view.page.keyboard.press("Escape");
      await waitFor(view.page, () => document.querySelector("#toggle").getAttribute("aria-expanded") === "false");
      assert.equal(await focused(view.page), "#toggle");
      await view.close();
    });

    test(`consent at ${width} px: the dialog takes the focus as it opens; Escape stops it`, async () => {
      const view = await consentPage(width);
      assert.equal(await focusInside(view.page, "#desktop-consent"), true, `the focus is on ${await focused(view.page)}`);
      await view.page.keyboard.press("Escape");
      await waitFor(view.page, () => document.querySelector("#desktop-consent").hidden);
      assert.equal((await view.calls("desktop_stop")).length, 1);
      await view.close();
    });

    for (const [name, walk] of kWorkspaceOpeners) {
      test(`workspace at ${width} px: ${name}`, async () => {
        const view = await workspacePage(width);
        await walk(view);
        assert.deepEqual(await view.errors(), []);
        await view.close();
      });
    }
  }
});
