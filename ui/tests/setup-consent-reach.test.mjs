// The setup and consent pages at the person's text size: at every width the notch takes, with the
// browser's default font size at 100 % and 200 % (the app turns the zoom keys off, so this is how a
// person gets larger text), every word of the page grows with it and every Tab stop lies inside the
// window.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { settle, useBrowser, waitFor } from "./harness.mjs";
import { consentRecord, openConsent, openSetup, textSize, walk } from "./reach-support.mjs";

const shared = useBrowser(before, after);

const kWidths = [656, 624, 584, 440, 360];
const kPercents = [100, 200];
// name, how the page is opened at a width and brought to the state walked
const kPages = [
  ["the setup form", async (width) => {
    const view = await openSetup(shared, width);
    await view.page.click("#toggle");
    await waitFor(view.page, () => !document.querySelector("#setup").hidden);
    return view;
  }],
  ["the consent, ready, with the hint of a permission that never ends", async (width) => {
    const view = await openConsent(shared, width);
    await view.page.click('input[value="never"]');
    await waitFor(view.page, () => !document.querySelector(".desktop-hint")?.hidden);
    return view;
  }],
  ["the consent on a Mac missing both permissions", (width) => openConsent(shared, width, consentRecord({ platform: "macos", accessibility: false, screen_capture: false }))],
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
