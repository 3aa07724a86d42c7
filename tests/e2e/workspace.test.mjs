// The page in the real window: register, a case kept across a restart, the palette and themes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./harness.mjs";
import {
  By, Key, analyst, button, chooseMenuItem, click, createFirstCase, find, findX, openCaseMenu, paletteTheme, press, register,
  storedCases, typeInto,
} from "./page.mjs";

const T = { timeout: 180000 };

const rootClasses = (driver) => driver.executeScript("return [...document.documentElement.classList].sort()");

test("a case made, renamed and pinned is found again after a restart; Ctrl+K switches the theme", T, async () => {
  const launchedAt = Date.now();
  let app = await startApp();
  const { home } = app;
  try {
    await find(app.driver, ".auth-panel", "the sign-in screen");
    const page = await app.driver.executeScript(
      `const paint = performance.getEntriesByName("first-contentful-paint")[0];
       return { now: Math.round(performance.now()), paint: paint ? Math.round(paint.startTime) : null };`);
    console.log(`launch to drawn sign-in screen: ${Date.now() - launchedAt} ms through WebDriver; ` +
      `in the page: first paint ${page.paint ?? "n/a"} ms, sign-in present by ${page.now} ms after navigation start`);
    await app.screenshot("page-sign-in-drovant");

    const { driver } = app;
    await register(driver);
    await createFirstCase(driver, "Harbour watch");

    await openCaseMenu(driver, "Harbour watch");
    await chooseMenuItem(driver, "Rename");
    await typeInto(driver, "#name-dialog-input", "Harbour grooming ring");
    await press(driver, Key.ENTER);
    await openCaseMenu(driver, "Harbour grooming ring");
    await chooseMenuItem(driver, "Pin");
    await find(driver, "section[aria-label='Pinned'] .lv-session-card", "the pinned section");
    await app.screenshot("page-workspace-drovant");

    // Quitting runs no page code, so wait until the secure store holds the change.
    await waitFor(
      async () => (await storedCases(driver)).some((c) => c.title === "Harbour grooming ring" && c.pinned === true),
      { what: "the renamed, pinned case in the secure store" },
    );
  } finally {
    await app.quit();
  }

  app = await startApp({ home });
  try {
    const { driver } = app;
    await find(driver, ".auth-panel", "the sign-in screen");
    assert.equal((await driver.findElements(By.css(".app-shell"))).length, 0, "every launch starts signed out");
    await typeInto(driver, "#auth-email", analyst.email);
    await typeInto(driver, "#auth-passcode", analyst.passcode);
    await click(() => find(driver, ".auth-panel button[type=submit]"), "the sign-in button");

    const pinned = await waitFor(async () => {
      const cards = await driver.findElements(By.css("section[aria-label='Pinned'] .lv-session-card"));
      return cards.length === 1 && /Harbour grooming ring/.test(await cards[0].getAttribute("textContent")) && cards[0];
    }, { what: "the renamed case pinned after the restart" });
    assert.deepEqual(await rootClasses(driver), ["theme-drovant"]);

    await pinned.click();
    await paletteTheme(driver, "monaco");
    await waitFor(async () => (await rootClasses(driver)).join(" ") === "theme-dark theme-monaco", { what: "the Monaco theme on the root" });
    await app.screenshot("page-workspace-monaco");

    await click(() => button(driver, "Sign out"), "Sign out");
    await find(driver, ".auth-panel", "the sign-in screen");
    await app.screenshot("page-sign-in-monaco");
  } finally {
    await app.quit();
  }
});

test("the register form, the empty canvas and a JSON export say what is so, in a light and a dark theme", T, async () => {
  const app = await startApp();
  const { driver, home } = app;
  const alerts = () => driver.findElements(By.css(".auth-panel [role=alert]"));
  const registerWithAMismatch = async (theme) => {
    await find(driver, ".auth-panel", "the sign-in screen");
    await click(() => findX(driver, "//button[@role='tab'][normalize-space()='Register']"), "the Register tab");
    await typeInto(driver, "#auth-name", analyst.name);
    await typeInto(driver, "#auth-email", analyst.email);
    await typeInto(driver, "#auth-passcode", analyst.passcode);
    await typeInto(driver, "#auth-confirm", `${analyst.passcode}x`);
    await driver.findElement(By.css(".auth-panel button[type=submit]")).click();
    const alert = await find(driver, ".auth-panel [role=alert]", "the mismatch line");
    assert.equal(await alert.getText(), "Passcodes do not match.");
    await app.screenshot(`register-mismatch-${theme}`);
    // Corrected: the line goes at once, before any submit.
    await driver.findElement(By.css("#auth-confirm")).sendKeys(Key.BACK_SPACE);
    await waitFor(async () => (await alerts()).length === 0, { what: "the mismatch line to go" });
    await app.screenshot(`register-corrected-${theme}`);
  };
  try {
    await registerWithAMismatch("drovant");
    await driver.findElement(By.css(".auth-panel button[type=submit]")).click();
    await find(driver, ".app-shell", "the workspace after registering");
    await createFirstCase(driver, "Harbour watch");
    const action = await find(driver, ".canvas-empty-action", "the empty canvas's button");
    assert.equal(await action.getText(), "Run scan");
    await app.screenshot("canvas-empty-drovant");

    // Two exports of one case: the second file gets a new name, and the status line says which.
    const logLine = () => driver.executeScript("return document.querySelector('.agent-chat-log')?.textContent ?? null");
    const downloads = `${home}/Downloads`;
    for (const name of ["lumivane-harbour-watch.json", "lumivane-harbour-watch (2).json"]) {
      await openCaseMenu(driver, "Harbour watch");
      await chooseMenuItem(driver, "Export JSON");
      await waitFor(async () => (await logLine()) === `Case exported as ${name} in ${downloads}.`, { what: `the status line naming ${name}` });
    }
    await app.screenshot("case-exported-drovant");

    // The dark theme, then the same form signed out in it.
    await paletteTheme(driver, "monaco");
    await waitFor(async () => (await rootClasses(driver)).join(" ") === "theme-dark theme-monaco", { what: "the Monaco theme" });
    await app.screenshot("canvas-empty-monaco");
    await click(() => button(driver, "Sign out"), "Sign out");
    await registerWithAMismatch("monaco");
  } finally {
    await app.quit();
  }
});
