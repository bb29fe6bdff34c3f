// The setup and consent pages at the person's text size: at every width the notch takes, with the
// browser's default font size at 100 % and 200 % (the app turns the zoom keys off, so this is how a
// person gets larger text), every word of the page grows with it and every Tab stop lies inside the
// window.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openPage, settle, useBrowser, waitFor } from "./harness.mjs";
import { textSize, walk } from "./reach-support.mjs";

const shared = useBrowser(before, after);

const kWidths = [656, 624, 584, 440, 360];
const kPercents = [100, 200];
const kLongCompany = "Compañía Internacional de Servicios Logísticos y Transporte Marítimo del Atlántico Norte, Sociedad Anónima de Capital V";
const consentRecord = (fields) => ({ company: kLongCompany, platform: "linux", supported: true, accessibility: true, screen_capture: true, active: false, ...fields });

async function consent(width, record) {
  const view = await openPage(shared.browser, shared.server.origin, "/desktop-consent.html", {
    viewport: { width, height: 308 },
    script: { desktop_pair_pending: { value: record } },
    globals: { __VELKOR_DESKTOP_PRESENTATION: 7 },
    ready: () => document.querySelector("#desktop-consent") !== null,
  });
  await waitFor(view.page, () => !document.querySelector("#desktop-consent").hidden && document.querySelector(".desktop-company").textContent !== "");
  return view;
}

// name, how the page is opened at a width and brought to the state walked
const kPages = [
  ["the setup form", async (width) => {
    const view = await openPage(shared.browser, shared.server.origin, "/index.html", {
      viewport: { width, height: 274 },
      script: { console_address: { value: "https://acme.example" }, access_saved: { value: false } },
      ready: () => window.__mock.calls.some((call) => call.command === "access_saved"),
    });
    await view.page.click("#toggle");
    await waitFor(view.page, () => !document.querySelector("#setup").hidden);
    return view;
  }],
  ["the consent, ready, with the hint of a permission that never ends", async (width) => {
    const view = await consent(width, consentRecord({}));
    await view.page.click('input[value="never"]');
    await waitFor(view.page, () => !document.querySelector(".desktop-hint")?.hidden);
    return view;
  }],
  ["the consent on a Mac missing both permissions", (width) => consent(width, consentRecord({ platform: "macos", accessibility: false, screen_capture: false }))],
];

// The computed font size of every element that holds words of its own, by its place in the page.
const wordSizes = (page) =>
  page.evaluate(() =>
    [...document.body.querySelectorAll("*")]
      .filter((element) => [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== ""))
      .map((element) => ({
        element: `${element.localName}${element.id ? `#${element.id}` : ""}${element.className && typeof element.className === "string" ? `.${element.className.split(" ")[0]}` : ""} "${element.textContent.trim().slice(0, 20)}"`,
        px: parseFloat(getComputedStyle(element).fontSize),
      })),
  );

describe("the setup and consent pages at the person's text size", () => {
  for (const [name, open] of kPages) {
    for (const width of kWidths) {
      for (const percent of kPercents) {
        test(`${name} at ${width} px with the text at ${percent} %: the words grow and every Tab stop lies inside`, async () => {
          const view = await open(width);
          await view.page.evaluate(() => document.fonts.ready);
          const before = await wordSizes(view.page);
          await textSize(view.page, percent);
          await view.page.evaluate(() => document.fonts.ready);
          const after = await wordSizes(view.page);
          assert.ok(before.length > 5, "the page's words were not found");
          const unscaled = after.flatMap((word, at) => (Math.abs(word.px - (before[at].px * percent) / 100) > 0.01 ? [`${word.element}: ${before[at].px} px became ${word.px} px`] : []));
          assert.deepEqual(unscaled, []);
          await settle(view.page);
          assert.deepEqual(await walk(view.page, `${name} at ${width} × ${view.page.viewportSize().height}`, "main.native-notch"), []);
          assert.deepEqual(await view.errors(), []);
          await view.close();
        });
      }
    }
  }
});
