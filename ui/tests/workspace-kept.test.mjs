// What the person typed, selected and focused in the workspace page outlives every element that
// appears or goes around it, and every message that goes out while they keep typing.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { useBrowser, waitFor } from "./harness.mjs";
import { answerPath, kSession, kWorker, openWorkspace, publishUpdate, reply, task, waitForActions } from "./workspace-support.mjs";

const shared = useBrowser(before, after);
const panel = (page, name) => page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { panel: value } })), name);
const kFolder = `lf-${"c".repeat(32)}`;
const updateState = (phase) => ({ code: null, current_version: "0.1.21", notes: null, percent: null, phase, version: "0.2.0" });
const folderState = (extra = {}) => ({
  enabled: true, error: null, folders: [{ id: kFolder, name: "Informes", state: "ready" }], online: true, picking: false, platform: "linux", worker: kWorker, ...extra,
});
const pushFolders = (page, detail) => page.evaluate((value) => window.dispatchEvent(new CustomEvent("velkor-local-folders", { detail: value })), detail);

// Lets task refreshes run (3 s apart) until the page shows what `selector` finds `count` times.
async function refreshUntil(view, selector, count) {
  const found = () => view.page.locator(selector).count();
  for (let step = 0; step < 8 && (await found()) !== count; step += 1) await view.step(3_000);
  assert.equal(await found(), count, `${selector} shown ${count} time(s)`);
}

// Focuses the control (a field gets text typed into it and part of it selected), marks its node,
// runs the changes and reads the control back.
async function holdThrough(view, selector, changes) {
  const field = await view.page.locator(selector).evaluate((element) => ["INPUT", "TEXTAREA"].includes(element.tagName));
  if (field) {
    await view.page.click(selector);
    await view.page.keyboard.type("correo-equipo");
  }
  await view.page.evaluate(([where, typed]) => {
    const element = document.querySelector(where);
    element.focus();
    if (typed) element.setSelectionRange(2, 6);
    element.dataset.mark = "kept";
  }, [selector, field]);
  for (const change of changes) await change();
  return view.page.evaluate(([where, typed]) => {
    const element = document.querySelector(where);
    return {
      sameNode: element?.dataset.mark === "kept",
      focused: document.activeElement === element,
      ...(typed ? { value: element.value, selection: [element.selectionStart, element.selectionEnd] } : {}),
    };
  }, [selector, field]);
}

describe("elements appearing and going", () => {
  // Each row: the view, its control, how to open the view, and the element above the control that
  // comes and goes (each change checks that it did).
  const updateRow = (view) => [
    async () => {
      await publishUpdate(view.page, updateState("available"));
      await view.page.locator(".update-row").waitFor();
    },
    async () => {
      await publishUpdate(view.page, updateState("disabled"));
      await view.page.locator(".update-row").waitFor({ state: "detached" });
    },
  ];
  const folderError = (view) => [
    async () => {
      await pushFolders(view.page, folderState({ error: "No se pudo leer la carpeta." }));
      await view.page.locator(".folders .error").waitFor();
    },
    async () => {
      await pushFolders(view.page, folderState());
      await view.page.locator(".folders .error").waitFor({ state: "detached" });
    },
  ];
  const lockedNote = (view) => [
    async () => {
      await answerPath(view.page, "/hosted/worker-policy", reply(200, { locked: true }));
      await refreshUntil(view, "#locked", 1);
    },
    async () => {
      await answerPath(view.page, "/hosted/worker-policy", reply(200, { locked: false }));
      await refreshUntil(view, "#locked", 0);
    },
  ];
  const pendingDraft = (view) => [
    async () => {
      await answerPath(view.page, "/hosted/action-drafts", reply(200, { items: [{ id: "ad_1", state: "pending", title: "Enviar" }] }));
      await refreshUntil(view, "#open-approvals", 1);
    },
    async () => {
      await answerPath(view.page, "/hosted/action-drafts", reply(200, { items: [] }));
      await refreshUntil(view, "#open-approvals", 0);
    },
  ];
  // Recording a shortcut brings the reset button, resetting takes it away; both clicked from the
  // page's script, which leaves the focus where it is.
  const resetButton = (view) => [
    async () => {
      await view.page.evaluate(() => document.querySelector("#shortcut-record").click());
      await view.page.locator('#shortcut-record[aria-pressed="true"]').waitFor();
      await view.page.keyboard.press("Control+Shift+K");
      await view.page.locator("#shortcut-reset").waitFor();
    },
    async () => {
      await view.page.evaluate(() => document.querySelector("#shortcut-reset").click());
      await view.page.locator("#shortcut-reset").waitFor({ state: "detached" });
    },
  ];
  const uploadingLine = (view) => [
    async () => {
      await answerPath(view.page, "/hosted/attachments", { hold: true });
      await view.page.setInputFiles("#attach", { name: "informe.txt", mimeType: "text/plain", buffer: Buffer.from("informe") });
      await view.page.locator("#uploading").waitFor();
    },
    async () => {
      assert.ok(await view.release("workspace_request", reply(200, { id: "at-1" })));
      await view.page.locator("#uploading").waitFor({ state: "detached" });
    },
  ];
  const openFolders = async (view) => {
    await panel(view.page, "files");
    await view.page.locator(".folders").waitFor();
    await pushFolders(view.page, folderState());
    await view.page.locator(`[data-folder="${kFolder}"]`).waitFor();
  };
  const open = (name, root) => async (view) => {
    await panel(view.page, name);
    await view.page.locator(root).waitFor();
  };
  const cases = [
    ["settings: the connector field while the update row comes and goes", open("settings", ".settings"), "#connector-slug", updateRow],
    ["settings: Cambiar atajo while the update row comes and goes", open("settings", ".settings"), "#shortcut-record", updateRow],
    ["settings: Cerrar sesión while the update row comes and goes", open("settings", ".settings"), "#sign-out", updateRow],
    ["settings: the connector field while Restablecer comes and goes", open("settings", ".settings"), "#connector-slug", resetButton],
    ["folders: a folder's Quitar while the error line comes and goes", openFolders, `[data-folder="${kFolder}"] .remove`, folderError],
    ["folders: Compartir una carpeta while the error line comes and goes", openFolders, "#folders-add", folderError],
    ["home: the latest delivery's button while the locked note comes and goes", open("home", ".home"), "#open-latest", lockedNote],
    ["home: the latest delivery's button while the pending button comes and goes", open("home", ".home"), "#open-latest", pendingDraft],
    ["chat: the prompt while the locked note comes and goes", open("chat", ".chat"), "#prompt", lockedNote],
    ["chat: the prompt while the uploading line comes and goes", open("chat", ".chat"), "#prompt", uploadingLine],
  ];

  for (const [name, openView, selector, changes] of cases) {
    test(name, async () => {
      const view = await openWorkspace(shared, {
        paths: {
          "/hosted/tasks": reply(200, { items: [task(1, "completed", "Listo")] }),
          "/hosted/desktop/files": reply(200, { items: [] }),
          "/hosted/worker-policy": reply(200, { locked: false }),
          "/hosted/action-drafts": reply(200, { items: [] }),
          "/hosted/sessions": reply(200, { id: kSession }),
        },
      });
      await waitForActions(view, 4);
      await openView(view);
      const seen = await holdThrough(view, selector, changes(view));
      const field = "value" in seen;
      assert.deepEqual(seen, { sameNode: true, focused: true, ...(field ? { value: "correo-equipo", selection: [2, 6] } : {}) });
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }

  test("folders: Compartir una carpeta while the app-needed line goes", async () => {
    const view = await openWorkspace(shared, { globals: { __VELKOR_UPDATE_VERSION: 0 }, paths: { "/hosted/desktop/files": reply(200, { items: [] }) } });
    await waitForActions(view, 3);
    await panel(view.page, "files");
    await view.page.locator(".folders").waitFor();
    await view.step(1_600);
    await view.page.locator("#folders-app-needed").waitFor();
    const seen = await holdThrough(view, "#folders-add", [
      async () => {
        await pushFolders(view.page, folderState());
        await view.page.locator("#folders-app-needed").waitFor({ state: "detached" });
      },
    ]);
    assert.deepEqual(seen, { sameNode: true, focused: true });
    await view.close();
  });
});

describe("a message going out", () => {
  test("what is typed while it is sent stays in the prompt; only the sent text leaves", async () => {
    const cases = [
      // name, typed before sending, typed while it goes out, the prompt afterwards
      ["nothing typed meanwhile", "hola", "", ""],
      ["more typed after it", "hola", " y adiós", "y adiós"],
      ["the sent text replaced", "hola", null, "otra cosa"],
    ];
    for (const [name, first, meanwhile, left] of cases) {
      const view = await openWorkspace(shared, { globals: { __VELKOR_UPDATE_VERSION: 0 }, paths: { "/hosted/sessions": reply(200, { id: kSession }) } });
      await waitForActions(view, 3);
      await panel(view.page, "chat");
      await view.page.locator("#prompt").waitFor();
      await view.page.click("#prompt");
      await view.page.keyboard.type(first);
      // The task is posted and its answer waits while the person goes on typing in the field.
      await answerPath(view.page, "/hosted/tasks", { hold: true });
      await view.page.evaluate(() => document.querySelector('.chat form button:last-child').click());
      await waitFor(view.page, () => window.__mock.calls.some((call) => call.args.path === "/hosted/tasks" && call.args.method === "POST"));
      if (meanwhile === null) await view.page.fill("#prompt", "otra cosa");
      else await view.page.keyboard.type(meanwhile);
      await answerPath(view.page, "/hosted/tasks", reply(200, { items: [] }));
      assert.ok(await view.release("workspace_request", reply(200, { id: `tk-${"1".repeat(32)}` })), name);
      await waitFor(view.page, () => document.querySelector('.chat form button:last-child')?.disabled === false);
      const posted = (await view.calls("workspace_request")).filter((call) => call.args.method === "POST" && call.args.path === "/hosted/tasks");
      assert.deepEqual(posted.map((call) => JSON.parse(call.args.body).prompt), [first], name);
      assert.equal(await view.page.inputValue("#prompt"), left, name);
      await view.close();
    }
  });
});

// Opens the chat, types `sent` ("hola") in the prompt and sends it while the company holds its
// answer; `before` reads the page just before the send.
async function sendHolaHeld(before = async () => undefined, sent = "hola") {
  const view = await openWorkspace(shared, { globals: { __VELKOR_UPDATE_VERSION: 0 }, paths: { "/hosted/sessions": reply(200, { id: kSession }) } });
  await waitForActions(view, 3);
  await panel(view.page, "chat");
  await view.page.locator("#prompt").waitFor();
  await view.page.click("#prompt");
  await view.page.keyboard.insertText(sent);
  await answerPath(view.page, "/hosted/tasks", { hold: true });
  const seen = await before(view);
  await view.page.evaluate(() => document.querySelector(".chat form button:last-child").click());
  await waitFor(view.page, () => window.__mock.calls.some((call) => call.args.path === "/hosted/tasks" && call.args.method === "POST"));
  return { view, before: seen };
}

describe("the sent text", () => {
  test("a key typed during the post, during the read after it or after both never brings the sent text back", async () => {
    // The post and the snapshot read after it both wait on the company.
    const readsOf = (view) => view.page.evaluate(() => window.__mock.calls.filter((call) => call.args.path === "/hosted/tasks" && call.args.method === "GET").length);
    const { view, before: readsBefore } = await sendHolaHeld(readsOf);
    await view.page.keyboard.type(" y");
    assert.ok(await view.release("workspace_request", reply(200, { id: `tk-${"1".repeat(32)}` })));
    await waitFor(view.page, (before) => window.__mock.calls.filter((call) => call.args.path === "/hosted/tasks" && call.args.method === "GET").length > before, readsBefore);
    await view.page.keyboard.type(" adiós");
    assert.equal(await view.page.inputValue("#prompt"), "y adiós", "typed during the read");
    await answerPath(view.page, "/hosted/tasks", reply(200, { items: [] }));
    assert.ok(await view.release("workspace_request", reply(200, { items: [] })));
    await waitFor(view.page, () => document.querySelector(".chat form button:last-child")?.disabled === false);
    await view.page.keyboard.type(" fin");
    assert.equal(await view.page.inputValue("#prompt"), "y adiós fin");
    // The store agrees with the field: the next message sends what the field shows.
    await answerPath(view.page, "/hosted/tasks", reply(200, { id: `tk-${"2".repeat(32)}` }));
    await view.page.evaluate(() => document.querySelector(".chat form button:last-child").click());
    await waitFor(view.page, () => window.__mock.calls.filter((call) => call.args.method === "POST" && call.args.path === "/hosted/tasks").length === 2);
    const posted = (await view.calls("workspace_request")).filter((call) => call.args.method === "POST" && call.args.path === "/hosted/tasks");
    assert.deepEqual(posted.map((call) => JSON.parse(call.args.body).prompt), ["hola", "y adiós fin"]);
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });

  test("the caret stays on the same characters when the sent text leaves the field", async () => {
    const { view } = await sendHolaHeld();
    // Typed while it goes out, then the caret put back after the "y".
    await view.page.keyboard.type(" y adiós");
    for (let i = 0; i < " adiós".length; i += 1) await view.page.keyboard.press("ArrowLeft");
    await answerPath(view.page, "/hosted/tasks", reply(200, { items: [] }));
    assert.ok(await view.release("workspace_request", reply(200, { id: `tk-${"1".repeat(32)}` })));
    await waitFor(view.page, () => document.querySelector("#prompt").value === "y adiós");
    await view.page.keyboard.type("a");
    assert.equal(await view.page.inputValue("#prompt"), "ya adiós");
    await view.close();
  });
});

describe("the sent text leaving the start of what follows it", () => {
  const select = (page, start, end) => page.evaluate(([from, to]) => document.querySelector("#prompt").setSelectionRange(from, to), [start, end]);
  // name, sent, typed while it goes out, the selection then made, typed after the answer, the prompt
  const cases = [
    ["the rest begins with the sent word, which is selected", "ok", " ok gracias", [3, 5], "vale", "vale gracias"],
    ["the caret between the sent text and a rest that begins like it", "sí", " sí, claro", [2, 2], "y ", "y sí, claro"],
    ["an emoji sent and selected again in the rest", "😀", " 😀 hola", [3, 5], "x", "x hola"],
    ["a selection across the sent text and into the rest", "ok", " ok gracias", [1, 5], "y", "y gracias"],
    ["the caret inside a rest that repeats the sent text", "ok", " ok ok", [6, 6], "!", "ok !ok"],
  ];
  for (const [name, sent, meanwhile, [start, end], after, left] of cases) {
    test(`the caret and selection stay on the same characters: ${name}`, async () => {
      const { view } = await sendHolaHeld(undefined, sent);
      await view.page.keyboard.insertText(meanwhile);
      await select(view.page, start, end);
      await answerPath(view.page, "/hosted/tasks", reply(200, { items: [] }));
      assert.ok(await view.release("workspace_request", reply(200, { id: `tk-${"1".repeat(32)}` })));
      await waitFor(view.page, (first) => !document.querySelector("#prompt").value.startsWith(first), `${sent}${meanwhile}`);
      await view.page.keyboard.insertText(after);
      assert.equal(await view.page.inputValue("#prompt"), left);
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }
});

describe("an input method composing in a field", () => {
  // Drives the engine's input method as a real one does: the composition opens, grows and the
  // person picks a word.
  const composer = async (page) => {
    const ime = await page.context().newCDPSession(page);
    return {
      compose: (text) => ime.send("Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length }),
      pick: (word) => ime.send("Input.insertText", { text: word }),
    };
  };

  test("the sent text leaving the prompt waits for the word picked, which ends in the prompt once", async () => {
    const { view } = await sendHolaHeld();
    const ime = await composer(view.page);
    await view.page.keyboard.type(" y ");
    await ime.compose("か");
    await ime.compose("かん");
    await answerPath(view.page, "/hosted/tasks", reply(200, { items: [] }));
    assert.ok(await view.release("workspace_request", reply(200, { id: `tk-${"1".repeat(32)}` })));
    await waitFor(view.page, () => document.querySelector(".chat form button:last-child")?.disabled === false);
    // The composition stays whole: the field is not rewritten under it.
    const during = await view.page.inputValue("#prompt");
    await ime.compose("かんじ");
    await ime.pick("漢字");
    await view.page.keyboard.type(" ya");
    assert.deepEqual([during, await view.page.inputValue("#prompt")], ["hola y かん", "y 漢字 ya"]);
    // The next message sends what the field shows.
    await answerPath(view.page, "/hosted/tasks", reply(200, { id: `tk-${"2".repeat(32)}` }));
    await view.page.evaluate(() => document.querySelector(".chat form button:last-child").click());
    await waitFor(view.page, () => window.__mock.calls.filter((call) => call.args.method === "POST" && call.args.path === "/hosted/tasks").length === 2);
    const posted = (await view.calls("workspace_request")).filter((call) => call.args.method === "POST" && call.args.path === "/hosted/tasks");
    assert.deepEqual(posted.map((call) => JSON.parse(call.args.body).prompt), ["hola", "y 漢字 ya"]);
    assert.deepEqual(await view.errors(), []);
    await view.close();
  });

  test("a composition open when the field goes away leaves the prompt without the sent text", async () => {
    const { view } = await sendHolaHeld();
    const ime = await composer(view.page);
    await view.page.keyboard.type(" y ");
    await ime.compose("かん");
    await answerPath(view.page, "/hosted/tasks", reply(200, { items: [] }));
    assert.ok(await view.release("workspace_request", reply(200, { id: `tk-${"1".repeat(32)}` })));
    await waitFor(view.page, () => document.querySelector(".chat form button:last-child")?.disabled === false);
    await panel(view.page, "settings");
    await view.page.locator("#prompt").waitFor({ state: "detached" });
    await panel(view.page, "chat");
    await view.page.locator("#prompt").waitFor();
    assert.equal(await view.page.inputValue("#prompt"), "y かん");
    await view.close();
  });

  test("the connector field keeps a composition whole while the page renders around it", async () => {
    const view = await openWorkspace(shared, { globals: { __VELKOR_UPDATE_VERSION: 0 }, paths: { "/hosted/tasks": reply(200, { items: [task(1, "running")] }) } });
    await waitForActions(view, 3);
    await panel(view.page, "settings");
    await view.page.locator("#connector-slug").waitFor();
    await view.page.click("#connector-slug");
    await view.page.keyboard.type("correo-");
    const ime = await composer(view.page);
    await ime.compose("に");
    // Snapshots, a lock coming and going and an update state all render the page meanwhile.
    await answerPath(view.page, "/hosted/worker-policy", reply(200, { locked: true }));
    await view.step(3_000);
    await publishUpdate(view.page, updateState("available"));
    await ime.compose("にほ");
    await answerPath(view.page, "/hosted/worker-policy", reply(200, { locked: false }));
    await view.step(3_000);
    await ime.pick("日本");
    assert.equal(await view.page.inputValue("#connector-slug"), "correo-日本");
    await view.page.keyboard.type("x");
    assert.equal(await view.page.inputValue("#connector-slug"), "correo-日本x");
    await view.close();
  });
});

describe("a text the app puts in the prompt", () => {
  test("fills the focused empty prompt with the caret after it, where the next key goes", async () => {
    const view = await openWorkspace(shared, { globals: { __VELKOR_UPDATE_VERSION: 0 } });
    await waitForActions(view, 3);
    await panel(view.page, "chat");
    await view.page.locator("#prompt").waitFor();
    await view.page.click("#prompt");
    await view.page.evaluate(() => window.dispatchEvent(new CustomEvent("velkor-open-panel", { detail: { ask: "resume el informe" } })));
    await waitFor(view.page, () => document.querySelector("#prompt").value === "resume el informe");
    await view.page.keyboard.type(" ya");
    assert.equal(await view.page.inputValue("#prompt"), "resume el informe ya");
    await view.close();
  });
});

describe("items of a list moving", () => {
  const folder = (letter) => ({ id: `lf-${letter.repeat(32)}`, name: `Carpeta ${letter}`, state: "ready" });
  const folders = (letters) => folderState({ folders: [...letters].map(folder) });
  const approvals = (ids) => reply(200, { items: ids.map((id) => ({ id: `np_${id}`, state: "pending", summary: `Permiso ${id}` })) });
  const showFolders = (letters) => async (view) => {
    await pushFolders(view.page, folders(letters));
    await waitFor(view.page, (want) => [...document.querySelectorAll("[data-folder]")].map((row) => row.dataset.folder.slice(3, 4)).join("") === want, letters);
  };
  const showApprovals = (ids) => async (view) => {
    await answerPath(view.page, "/hosted/native-permissions", approvals(ids));
    await view.step(3_000);
    await waitFor(view.page, (want) => [...document.querySelectorAll("[data-pending]")].map((row) => row.dataset.pending.slice(3)).join("") === want, ids.join(""));
  };
  // name, how the list first shows, the focused control, the change that moves the items
  const cases = [
    ["folders: the last one moves to the top", showFolders("abc"), `[data-folder="lf-${"c".repeat(32)}"] .remove`, showFolders("cab")],
    ["folders: the first one moves to the bottom", showFolders("abc"), `[data-folder="lf-${"a".repeat(32)}"] .remove`, showFolders("bca")],
    ["folders: two swap, the upper focused", showFolders("ab"), `[data-folder="lf-${"a".repeat(32)}"] .remove`, showFolders("ba")],
    ["folders: two swap, the lower focused", showFolders("ab"), `[data-folder="lf-${"b".repeat(32)}"] .remove`, showFolders("ba")],
    ["approvals: two swap, the upper focused", showApprovals([1, 2]), '[data-pending="np_1"] .approve', showApprovals([2, 1])],
    ["approvals: two swap, the lower focused", showApprovals([1, 2]), '[data-pending="np_2"] .approve', showApprovals([2, 1])],
    ["approvals: the lower one moves up past two", showApprovals([1, 2, 3]), '[data-pending="np_3"] .refuse', showApprovals([3, 1, 2])],
  ];
  for (const [name, first, selector, moved] of cases) {
    test(name, async () => {
      const view = await openWorkspace(shared, {
        globals: { __VELKOR_UPDATE_VERSION: 0 },
        paths: { "/hosted/desktop/files": reply(200, { items: [] }), "/hosted/native-permissions": reply(200, { items: [] }) },
      });
      await waitForActions(view, 3);
      // The folders open by name; a newly pending approval opens the approvals itself.
      if (name.startsWith("folders")) await panel(view.page, "files");
      await first(view);
      const seen = await holdThrough(view, selector, [() => moved(view)]);
      assert.deepEqual(seen, { sameNode: true, focused: true });
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }
});

describe("the connector field", () => {
  const kDone = task(1, "completed", "Listo");
  // An arrival leaves an open notch on its view: the person folds it, and the arrival opens it elsewhere.
  const fold = async (view) => {
    await view.page.evaluate(() => window.dispatchEvent(new Event("velkor-collapse-notch")));
    await waitFor(view.page, () => document.querySelector("#root").dataset.expanded === "false");
  };
  // name, what moves the notch away from settings
  const cases = [
    ["a task of this worker finishes", async (view) => {
      await fold(view);
      await answerPath(view.page, "/hosted/tasks", reply(200, { items: [kDone] }));
      await view.step(3_000);
      await view.page.locator(".chat").waitFor();
    }],
    ["a new approval arrives", async (view) => {
      await fold(view);
      await answerPath(view.page, "/hosted/native-permissions", reply(200, { items: [{ id: "np_1", state: "pending", summary: "Abrir" }] }));
      await view.step(3_000);
      await view.page.locator(".approvals").waitFor();
    }],
    ["the idle collapse", async (view) => {
      for (let i = 0; i < 7; i += 1) await view.step(10_000);
      await waitFor(view.page, () => document.querySelector("#root").dataset.expanded === "false");
    }],
  ];
  for (const [name, away] of cases) {
    test(`keeps its text when ${name} and the person comes back`, async () => {
      const view = await openWorkspace(shared, {
        globals: { __VELKOR_UPDATE_VERSION: 0 },
        paths: { "/hosted/tasks": reply(200, { items: [task(1, "running")] }), "/hosted/native-permissions": reply(200, { items: [] }) },
      });
      await waitForActions(view, 3);
      await view.step(3_000);
      await panel(view.page, "settings");
      await view.page.locator("#connector-slug").waitFor();
      await view.page.click("#connector-slug");
      await view.page.keyboard.type("correo");
      await away(view);
      await panel(view.page, "settings");
      await view.page.locator("#connector-slug").waitFor();
      assert.equal(await view.page.inputValue("#connector-slug"), "correo");
      assert.deepEqual(await view.errors(), []);
      await view.close();
    });
  }
});
