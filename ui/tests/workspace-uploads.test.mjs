// A pick of files: each file is its own upload. A file refused before sending (empty, above 8 MiB)
// or whose upload failed is named on its own, and every other file of the pick still goes out,
// once, in the pick's order, whatever place the bad file holds. A bad file stays named until a
// pick made after its own pick ended, whatever picks were made while its pick still uploaded.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { filesOnDisk, until, useBrowser } from "./harness.mjs";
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
      const disk = await filesOnDisk(files.map((file) => ({ name: file.name, bytes: file.bytes() })));
      const view = await open(shared, {
        paths: {
          "/hosted/attachments": answers.length > 0 ? [...answers, reply(200, {})] : reply(200, {}),
          ...(sessionAnswer ? { "/hosted/sessions": sessionAnswer } : {}),
        },
      });
      try {
        await steps(panel("chat", "#prompt"))(view);
        await view.page.setInputFiles("#attach", disk.paths);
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
        await disk.remove();
      }
    });
  }

  test("a pick that goes out whole names nothing, and the next pick clears what the last named", async () => {
    const empty = await filesOnDisk([{ name: "vacio.txt", bytes: Buffer.alloc(0) }]);
    const whole = await filesOnDisk(kNames.map((name) => ({ name, bytes: good(name).bytes() })));
    const view = await open(shared, {});
    try {
      await steps(panel("chat", "#prompt"))(view);
      await view.page.setInputFiles("#attach", empty.paths);
      await rest(view.page);
      await view.page.locator("#upload-problems li").waitFor();
      await view.page.setInputFiles("#attach", whole.paths);
      await rest(view.page);
      await view.page.locator("#uploading").waitFor({ state: "detached" });
      assert.equal(await view.page.locator("#upload-problems").count(), 0);
      assert.deepEqual((await requests(view, "POST", "/hosted/attachments")).map((body) => body.name), kNames);
      assert.deepEqual(await feedback(view), ["attention", "done"], "only the refused pick asks for attention; the whole one is told done");
    } finally {
      await view.close();
      await empty.remove();
      await whole.remove();
    }
  });
});

// ---- Picks made while an earlier pick still uploads -------------------------------------------
// Every upload is held; the test answers each by its file's name (503 for a failing file) and makes
// each later pick while the named file of an earlier pick is uploading, or once all have ended.

const kFirst = ["uno.txt", "dos.txt", "tres.txt"];
const kSecond = ["cuatro.txt", "cinco.txt"];
const kBadKinds = ["empty", "above 8 MiB", "answered 503"];

// A file by name and, when bad, how.
const fileOf = (name, kind) => (kind ? { ...good(name), ...kKinds[kind], name } : good(name));

// Makes `picks` in turn ({files, during: a file name, or null for once nothing uploads}) and answers
// the held uploads oldest first; gives the files whose uploads went out, in the order they did.
async function pickInTurn(view, picks) {
  const waiting = [...picks];
  for (let round = 0; round < 40; round += 1) {
    await rest(view.page);
    // A file is read from disk before its upload goes out: until then the page is uploading with
    // nothing held.
    const uploading = await until(
      () =>
        view.page.evaluate(() => {
          const held = window.__mock.held().map((args) => JSON.parse(args.body).name);
          return held.length > 0 || document.querySelector("#uploading") === null ? held : undefined;
        }),
      "an upload neither went out nor ended",
    );
    const next = waiting[0];
    if (next && (next.during === null ? uploading.length === 0 : uploading.includes(next.during))) {
      await view.page.setInputFiles("#attach", next.disk.paths);
      waiting.shift();
      continue;
    }
    if (uploading.length === 0) {
      assert.equal(waiting.length, 0, `a pick waited for ${next?.during}, which never uploaded`);
      return;
    }
    const file = picks.flatMap((pick) => pick.files).find((candidate) => candidate.name === uploading[0]);
    assert.ok(await view.release("workspace_request", file.answer ?? reply(200, {}), 0));
  }
  assert.fail("the uploads never ended");
}

const named = (view) => view.page.$$eval("#upload-problems li", (items) => items.map((item) => [item.dataset.reason, item.textContent]));
const namesOf = (files) =>
  files.filter((file) => file.reason !== null).map((file) => [file.reason, file.reason === "refused" ? kRefused(file.name) : kFailedText(file.name)]);

// Runs the picks on a fresh page with their files on disk; `check` looks at the page afterwards.
async function withPicks(picks, check) {
  for (const pick of picks) pick.disk = await filesOnDisk(pick.files.map((file) => ({ name: file.name, bytes: file.bytes() })));
  const view = await open(shared, { paths: { "/hosted/attachments": { hold: true } } });
  try {
    await steps(panel("chat", "#prompt"))(view);
    await pickInTurn(view, picks);
    await check(view);
    assert.deepEqual(await view.errors(), []);
  } finally {
    await view.close();
    for (const pick of picks) await pick.disk.remove();
  }
}

const secondPickRows = kBadKinds.flatMap((kind) =>
  kFirst.flatMap((bad, at) => {
    const first = kFirst.map((name) => fileOf(name, name === bad ? kind : null));
    const second = [fileOf(kSecond[0], null), fileOf(kSecond[1], kind)];
    return first
      .filter((file) => file.reason !== "refused")
      .map((during) => ({ name: `${kind} at place ${at + 1} of the first pick, the second made while ${during.name} uploads`, first, second, during: during.name }));
  }),
);

describe("a pick made while an earlier one uploads", { concurrency: 4 }, () => {
  for (const { name, first, second, during } of secondPickRows) {
    test(name, async () => {
      const third = [good("seis.txt")];
      const picks = [{ files: first, during: null }, { files: second, during }];
      await withPicks(picks, async (view) => {
        const sentNames = [...first, ...second].filter((file) => file.reason !== "refused").map((file) => file.name);
        const posted = (await requests(view, "POST", "/hosted/attachments")).map((body) => body.name);
        assert.deepEqual([...posted].sort(), [...sentNames].sort(), "every file not refused goes out once");
        assert.deepEqual(posted.filter((file) => kFirst.includes(file)), sentNames.filter((file) => kFirst.includes(file)), "the first pick's files in its order");
        assert.deepEqual((await named(view)).sort(), [...namesOf(first), ...namesOf(second)].sort(), "both picks' bad files named once all ended");
        assert.deepEqual(await feedback(view), ["attention", "attention"], "one attention for each pick with a bad file");

        // A pick made after both ended clears what they named.
        const after = [{ files: third, during: null, disk: await filesOnDisk(third.map((file) => ({ name: file.name, bytes: file.bytes() }))) }];
        try {
          await pickInTurn(view, after);
        } finally {
          await after[0].disk.remove();
        }
        assert.equal(await view.page.locator("#upload-problems").count(), 0, "a pick after both ended names nothing of theirs");
        assert.deepEqual(await feedback(view), ["attention", "attention", "done"], "the pick after both is told done");
      });
    });
  }

  test("a pick clears what a pick that ended named, and keeps what one still uploading named", async () => {
    // The first pick's uno fails once the third pick began; the second pick, only an empty file,
    // ended before the third began.
    const first = [fileOf("uno.txt", "answered 503"), fileOf("dos.txt", "empty"), fileOf("tres.txt", null)];
    const second = [fileOf("vacio.txt", "empty")];
    const third = [fileOf("cuatro.txt", null)];
    await withPicks([{ files: first, during: null }, { files: second, during: "uno.txt" }, { files: third, during: "uno.txt" }], async (view) => {
      assert.deepEqual((await named(view)).sort(), namesOf(first).sort(), "the first pick's bad files, not the ended second's");
      // The third pick (whole) ends before the first, whose uno fails after the third began.
      assert.deepEqual(await feedback(view), ["attention", "done", "attention"]);
      assert.deepEqual((await requests(view, "POST", "/hosted/attachments")).map((body) => body.name), ["uno.txt", "cuatro.txt", "tres.txt"]);
    });
  });
});
