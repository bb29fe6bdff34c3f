// Chat flows taken twice, the second while the first's answer is held: messages, attachments and
// the one conversation they go into, decisions, deliveries and connector authorizations.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { useBrowser } from "./harness.mjs";
import { attach, click, connect, dispatch, feedback, kFailed, panel, requests, runRows, sendText, sent, steps, text } from "./workspace-flows.mjs";
import { kSession, reply, task } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const kOther = `ss-${"c".repeat(32)}`;
const kMailLink = "https://connect.velkor.dev/link/correo_1";
const kDiaryLink = "https://connect.velkor.dev/link/agenda_1";

// controller and action, the page's company answers, the steps before, the first action, the
// second while the first is held, the answers for what is held, and the check.
runRows("a chat action taken again while its answer is held", [
  {
    name: "tasks: an attachment, then a message, while the conversation is being made",
    paths: { "/hosted/sessions": { hold: true } },
    before: panel("chat", "#prompt"),
    first: attach("informe.txt"),
    second: sendText("hola"),
    answers: { "/hosted/sessions": [reply(200, { id: kSession }), reply(200, { id: kOther })] },
    async check(view) {
      assert.equal((await requests(view, "POST", "/hosted/sessions")).length, 1, "one conversation made");
      assert.deepEqual((await requests(view, "POST", "/hosted/attachments")).map((body) => [body.session_id, body.name]), [[kSession, "informe.txt"]]);
      assert.deepEqual(await requests(view, "POST", "/hosted/tasks"), [{ session_id: kSession, prompt: "hola" }]);
    },
  },
  {
    name: "uploads: two attachments while the conversation is being made",
    paths: { "/hosted/sessions": { hold: true } },
    before: panel("chat", "#prompt"),
    first: attach("uno.txt"),
    second: attach("dos.txt"),
    answers: { "/hosted/sessions": [reply(200, { id: kSession }), reply(200, { id: kOther })] },
    async check(view) {
      assert.equal((await requests(view, "POST", "/hosted/sessions")).length, 1, "one conversation made");
      const attached = (await requests(view, "POST", "/hosted/attachments")).map((body) => [body.session_id, body.name]);
      assert.deepEqual(attached.sort(), [[kSession, "dos.txt"], [kSession, "uno.txt"]]);
    },
  },
  {
    name: "tasks: a message, then an attachment, and the conversation is not made",
    paths: { "/hosted/sessions": { hold: true } },
    before: panel("chat", "#prompt"),
    first: sendText("hola"),
    second: attach("informe.txt"),
    answers: { "/hosted/sessions": kFailed },
    async check(view) {
      assert.equal((await requests(view, "POST", "/hosted/sessions")).length, 1, "one conversation asked for");
      assert.equal((await requests(view, "POST", "/hosted/attachments")).length, 0);
      assert.equal((await requests(view, "POST", "/hosted/tasks")).length, 0);
      assert.deepEqual(await feedback(view), ["attention", "attention"]);
    },
  },
  {
    name: "tasks: a second message while the first is going out",
    paths: { "POST /hosted/tasks": { hold: true } },
    before: panel("chat", "#prompt"),
    first: sendText("hola"),
    second: sendText("otra"),
    answers: { "/hosted/tasks": reply(200, {}) },
    async check(view) {
      assert.deepEqual(await requests(view, "POST", "/hosted/tasks"), [{ session_id: kSession, prompt: "hola" }]);
    },
  },
  {
    name: "tasks: an approval allowed twice",
    paths: {
      "/hosted/native-permissions": reply(200, { items: [{ id: "np_1", state: "pending", summary: "Abrir" }] }),
      "/hosted/native-permissions/np_1/decide": { hold: true },
    },
    before: (view) => view.page.locator('[data-pending="np_1"] .approve').waitFor(),
    first: click('[data-pending="np_1"] .approve'),
    second: click('[data-pending="np_1"] .refuse'),
    answers: { "/hosted/native-permissions/np_1/decide": reply(200, {}) },
    async check(view) {
      assert.deepEqual(await requests(view, "POST", "/hosted/native-permissions/np_1/decide"), [{ decision: "approve" }]);
    },
  },
  {
    name: "tasks: a delivery saved twice",
    script: { workspace_save: { hold: true } },
    paths: { "/hosted/tasks": reply(200, { items: [task(1, "completed", "Informe")] }) },
    before: steps(dispatch("velkor-open-delivery", null), (view) => view.page.locator("#save-delivery").waitFor()),
    first: click("#save-delivery"),
    second: click("#save-delivery"),
    answers: { workspace_save: { value: "saved" } },
    async check(view) {
      assert.equal((await view.calls("workspace_save")).length, 1, "one save dialog");
      assert.equal(await text(view, ".review-status"), "Guardado.");
    },
  },
  ...[["link", reply(200, { link: kMailLink })], ["failure", kFailed]].map(([what, mail]) => ({
    name: `connectors: agenda while correo's ${what} is held`,
    paths: { "/hosted/connectors/correo/connect": { hold: true }, "/hosted/connectors/agenda/connect": { hold: true } },
    before: panel("settings", "#connector-slug"),
    first: connect("correo"),
    second: connect("agenda"),
    answers: { "/hosted/connectors/correo/connect": mail, "/hosted/connectors/agenda/connect": reply(200, { link: kDiaryLink }) },
    async check(view) {
      assert.deepEqual(sent(view, "authorize-connector/"), ["authorize-connector/agenda_1"]);
      await click("#connector-copy")(view);
      assert.equal(await view.page.evaluate(() => window.__copied), kDiaryLink);
      assert.deepEqual(await feedback(view), ["awaiting_oauth"]);
    },
  })),
], shared);
