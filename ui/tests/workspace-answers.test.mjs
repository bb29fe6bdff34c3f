// A field of a company answer that is missing or of another kind: the page shows what it shows for
// a failed read of that answer, and never a value made up in the field's place. One row per answer,
// field and wrong value.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { useBrowser } from "./harness.mjs";
import { click, feedback, open, panel, requests, sent, steps, text, time } from "./workspace-flows.mjs";
import { answerPath, kMe, reply, task } from "./workspace-support.mjs";

const shared = useBrowser(before, after);

const without = (value, name) => Object.fromEntries(Object.entries(value).filter(([key]) => key !== name));
// The wrong forms of a field: left out, or given as another kind.
const wrong = (value, name, others) => [["missing", without(value, name)], ...others.map((other) => [JSON.stringify(other[name]), { ...value, ...other }])];

const kDesktopFailed = "No se pudo iniciar el control del escritorio.";
const kPairing = { code: "P".repeat(48), expires_at: Date.parse("2027-01-01T00:00:00Z") / 1000 };
const kApprovals = { items: [{ id: "np_1", state: "pending", summary: "Abrir" }, { id: "np_2", state: "pending", summary: "Cerrar" }] };
const kDrafts = { items: [{ id: "ad_1", state: "pending", title: "Enviar", body: "Para: equipo" }, { id: "ad_2", state: "pending", title: "Borrar" }] };
const kTasks = { items: [task(1, "running"), task(2, "completed", "Informe")] };
const kFolders = { items: [{ id: `lf-${"1".repeat(32)}` }, { id: `lf-${"2".repeat(32)}` }] };

const kHome = panel("home", ".home");
const kApprovalsView = steps(kHome, (view) => view.page.locator("#open-approvals").waitFor(), click("#open-approvals"), (view) => view.page.locator(".approvals").waitFor());
const shownTasks = (view) => view.page.$$eval(".tasks li", (items) => items.map((item) => item.textContent));
const shownPending = (view) => view.page.$$eval("[data-pending]", (rows) => rows.map((row) => row.dataset.pending));
const shownLock = (view) => view.page.locator("#locked").count();
const shownFolders = (view) => text(view, ".company-folders");

// A read every snapshot (or panel timer) repeats: the page first shows a good answer, then the
// answer turns wrong and is read again; what the good answer showed stays, as after a failed read.
const kept = (name, path, good, fields, show, { before: setup = null, every = 3_000 } = {}) =>
  fields.flatMap(([field, others]) =>
    wrong(good, field, others).map(([how, bad]) => ({
      name: `${path} ${field} ${how}: what the last good answer showed stays`,
      paths: { [path]: reply(200, good) },
      async run(view) {
        if (setup) await steps(setup)(view);
        await steps(time(every))(view);
        const before = await show(view);
        assert.ok(JSON.stringify(before) !== "[]" && before !== 0, `${name}: the good answer shows something`);
        await answerPath(view.page, path, reply(200, bad));
        const reads = (await requests(view, "GET", path)).length;
        await steps(time(every))(view);
        assert.ok((await requests(view, "GET", path)).length > reads, "read again");
        assert.deepEqual(await show(view), before);
      },
    })),
  );

// An item of a list whose field is of another kind is left out; the other items still show.
const leftOut = (path, good, bad, show, expected, setup = null) => ({
  name: `${path} an item's ${Object.keys(bad).join(", ")} ${JSON.stringify(Object.values(bad))}: that item is left out, the others show`,
  paths: { [path]: reply(200, { items: [{ ...good.items[0], ...bad }, ...good.items.slice(1)] }) },
  async run(view) {
    if (setup) await steps(setup)(view);
    await steps(time(3_000))(view);
    assert.deepEqual(await show(view), expected);
  },
});

// A desktop start whose answer at `path` is wrong: the failure state and one "attention", and no
// pairing address; `pairings` says whether the pairing was asked for before the wrong field showed.
const desktopStart = (path, good, fields, pairings) =>
  fields.flatMap(([field, others]) =>
    wrong(good, field, others).map(([how, bad]) => ({
      name: `${path} ${field} ${how}: the desktop start fails and pairs for nobody`,
      async run(view) {
        await steps(panel("desktop", "#desktop-start"), time(1))(view);
        await view.flush();
        await answerPath(view.page, path, reply(200, bad));
        await steps(click("#desktop-start"))(view);
        await view.flush();
        assert.deepEqual(sent(view, "desktop-pair/"), []);
        assert.equal((await requests(view, "POST", "/hosted/desktop/pairings")).length, pairings);
        assert.equal(await text(view, "#desktop-status"), kDesktopFailed);
        assert.deepEqual(await feedback(view), ["attention"]);
      },
    })),
  );

const rows = [
  // The identity: the desktop pairs for the company and worker it names, and the panel follows the
  // states of that company.
  ...desktopStart("/hosted/me", kMe, [["company_id", [{ company_id: 42 }, { company_id: null }, { company_id: "" }]], ["subject_id", [{ subject_id: 7 }]]], 0),
  ...wrong(kMe, "company_id", [{ company_id: 42 }]).map(([how, bad]) => ({
    name: `/hosted/me company_id ${how}: the desktop panel shows its failed read and asks the native side nothing`,
    paths: { "/hosted/me": reply(200, bad) },
    async run(view) {
      await steps(panel("desktop", "#desktop-status"))(view);
      await view.flush();
      assert.equal(await text(view, "#desktop-status"), kDesktopFailed);
      assert.deepEqual(sent(view, "desktop-status"), []);
    },
  })),
  ...desktopStart("/hosted/desktop/policy", { enabled: true }, [["enabled", [{ enabled: "true" }, { enabled: 1 }]]], 0),
  ...desktopStart("/hosted/desktop/pairings", kPairing, [["expires_at", [{ expires_at: "2027-01-01" }]], ["code", [{ code: 42 }]]], 1),
  // What is read with every snapshot.
  ...kept("tasks", "/hosted/tasks", kTasks, [["items", [{ items: "tk" }, { items: { 0: task(1, "running") } }]]], shownTasks, { before: kHome }),
  ...kept("approvals", "/hosted/native-permissions", kApprovals, [["items", [{ items: null }]]], shownPending, { before: kApprovalsView }),
  ...kept("drafts", "/hosted/action-drafts", kDrafts, [["items", [{ items: 3 }]]], shownPending, { before: kApprovalsView }),
  ...kept("lock", "/hosted/worker-policy", { locked: true }, [["locked", [{ locked: "true" }, { locked: 1 }]]], shownLock, { before: kHome }),
  leftOut("/hosted/native-permissions", kApprovals, { summary: 42 }, shownPending, ["np_2"], kApprovalsView),
  leftOut("/hosted/action-drafts", kDrafts, { title: ["Enviar"] }, shownPending, ["ad_2"], kApprovalsView),
  leftOut("/hosted/action-drafts", kDrafts, { body: { to: "equipo" } }, shownPending, ["ad_2"], kApprovalsView),
  // The company's shared folders, read every 10 s while the folders panel is shown.
  ...kept("folders", "/hosted/desktop/files", kFolders, [["items", [{ items: "lf" }]]], shownFolders, {
    before: panel("files", ".company-folders"),
    every: 10_000,
  }),
];

describe("a missing or wrong-kinded field of a company answer is a failed read", { concurrency: 4 }, () => {
  for (const row of rows) {
    test(row.name, async () => {
      const view = await open(shared, { paths: row.paths });
      try {
        await row.run(view);
        assert.deepEqual(await view.errors(), []);
      } finally {
        await view.close();
      }
    });
  }
});
