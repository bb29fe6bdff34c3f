// A pick of files: each file is its own upload. A file refused before sending (empty, above 8 MiB)
// or whose upload failed is named on its own, and every other file of the pick still goes out,
// once, in the pick's order, whatever place the bad file holds.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { useBrowser } from "./harness.mjs";
import { feedback, kFailed, open, panel, requests, steps } from "./workspace-flows.mjs";
import { kSession, reply, rest } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const kMaxBytes = 8 * 1024 * 1024;
const kNames = ["uno.txt", "dos.txt", "tres.txt"];
const kRefused = (name) => `No se adjuntó «${name}»: está vacío o supera 8 MiB.`;
const kFailedText = (name) => `No se pudo adjuntar «${name}».`;

// How a file goes wrong: its bytes, and the answer its upload gets.
const kKinds = {
  empty: { bytes: () => Buffer.alloc(0), reason: "refused" },
  "above 8 MiB": { bytes: () => Buffer.alloc(kMaxBytes + 1, 0x61), reason: "refused" },
  "answered 503": { answer: kFailed, reason: "failed" },
  "refused by the bridge": { answer: { error: "workspace-response-refused" }, reason: "failed" },
};

const good = (name) => ({ name, bytes: () => Buffer.from(`contenido de ${name}`), reason: null });

// The files of a pick, bad ones by their place; the session's answer when it is not the default.
function row(bad, sessionAnswer) {
  const files = kNames.map((name, at) => (bad[at] ? { ...good(name), ...kKinds[bad[at]] } : good(name)));
  const places = Object.entries(bad).map(([at, kind]) => `${kNames[at]} ${kind}`).join(", ");
  return { name: sessionAnswer ? `the conversation is not made; ${places || "every file fine"}` : places, files, sessionAnswer };
}

const rows = [
  ...Object.keys(kKinds).flatMap((kind) => kNames.map((_, at) => row({ [at]: kind }))),
  row({ 0: "empty", 2: "answered 503" }),
  row({ 0: "above 8 MiB", 1: "answered 503", 2: "empty" }),
  row({}, kFailed),
  row({ 1: "empty" }, kFailed),
];

describe("each file of a pick is its own upload", { concurrency: 4 }, () => {
  for (const { name, files, sessionAnswer } of rows) {
    test(name, async () => {
      // The uploads that go out, in turn: the failing file's answer at its place among them.
      const sentFiles = files.filter((file) => file.reason !== "refused");
      const answers = sentFiles.map((file) => file.answer ?? reply(200, {}));
      const view = await open(shared, {
        paths: {
          "/hosted/attachments": answers.length > 0 ? [...answers, reply(200, {})] : reply(200, {}),
          ...(sessionAnswer ? { "/hosted/sessions": sessionAnswer } : {}),
        },
      });
      try {
        await steps(panel("chat", "#prompt"))(view);
        await view.page.setInputFiles("#attach", files.map((file) => ({ name: file.name, mimeType: "text/plain", buffer: file.bytes() })));
        await rest(view.page);
        await view.page.locator("#uploading").waitFor({ state: "detached" });

        const posted = (await requests(view, "POST", "/hosted/attachments")).map((body) => [body.session_id, body.name]);
        const expected = sessionAnswer ? [] : sentFiles.map((file) => [kSession, file.name]);
        assert.deepEqual(posted, expected, "every file not refused goes out once, in the pick's order");

        const named = await view.page.$$eval("#upload-problems li", (items) => items.map((item) => [item.dataset.reason, item.textContent]));
        const problems = files
          .map((file) => (sessionAnswer && file.reason !== "refused" ? { ...file, reason: "failed" } : file))
          .filter((file) => file.reason !== null);
        const refusedFirst = [...problems.filter((file) => file.reason === "refused"), ...problems.filter((file) => file.reason === "failed")];
        assert.deepEqual(named, refusedFirst.map((file) => [file.reason, file.reason === "refused" ? kRefused(file.name) : kFailedText(file.name)]), "each bad file named");
        assert.deepEqual(await feedback(view), ["attention"], "one attention for the pick");
        assert.deepEqual(await view.errors(), []);
      } finally {
        await view.close();
      }
    });
  }

  test("a pick that goes out whole names nothing, and the next pick clears what the last named", async () => {
    const view = await open(shared, {});
    try {
      await steps(panel("chat", "#prompt"))(view);
      await view.page.setInputFiles("#attach", [{ name: "vacio.txt", mimeType: "text/plain", buffer: Buffer.alloc(0) }]);
      await rest(view.page);
      await view.page.locator("#upload-problems li").waitFor();
      await view.page.setInputFiles("#attach", kNames.map((file) => good(file)).map((file) => ({ name: file.name, mimeType: "text/plain", buffer: file.bytes() })));
      await rest(view.page);
      await view.page.locator("#uploading").waitFor({ state: "detached" });
      assert.equal(await view.page.locator("#upload-problems").count(), 0);
      assert.deepEqual((await requests(view, "POST", "/hosted/attachments")).map((body) => body.name), kNames);
      assert.deepEqual(await feedback(view), ["attention"], "only the refused pick asks for attention");
    } finally {
      await view.close();
    }
  });
});
