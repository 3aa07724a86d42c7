// Another program (a database shell, a backup tool) holds the workspace's database while the
// analyst signs in by keyboard. The sign-in form says at once what it waits for and sends no second
// request for a second Enter; a Try again that fails again leaves the focus on Try again, so Enter
// tries once more. Each in a light and a dark theme.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./harness.mjs";
import { Key, analyst, find, findX, gone, press, register, typeInto } from "./page.mjs";
import { recordSent, sentOf } from "./sentCommands.mjs";
import { holdStore } from "./storeLock.mjs";

const T = { timeout: 300000 };

const focusedText = (driver) => driver.executeScript("const e = document.activeElement; return e === document.body ? '<body>' : `${e.tagName.toLowerCase()}: ${e.textContent.trim()}`");

/** A workspace with an account, made through the form. */
async function workspaceWithAccount() {
  const app = await startApp();
  try {
    await register(app.driver, analyst);
    await find(app.driver, "#welcome-name, .lv-session-card", "the desk");
  } finally {
    await app.quit();
  }
  return app.home;
}

/**
 * Starts on `home` while another program holds its database, in `theme`, records the commands the
 * page sends (`window.__sent`), and presses Enter on the filled sign-in form.
 */
async function signInWhileHeld(home, theme) {
  const held = await holdStore(home);
  const app = await startApp({ home });
  const { driver } = app;
  try {
    await driver.executeScript(`localStorage.setItem("lumivane-settings", JSON.stringify({ theme: arguments[0], language: "en" })); location.reload();`, theme);
    await waitFor(() => driver.executeScript("return document.documentElement.classList.contains('theme-' + arguments[0]) && !document.querySelector('#root > [data-prerender]') && !!document.querySelector('.auth-panel')", theme),
      { what: `the sign-in screen in the ${theme} theme` });
    await recordSent(driver);
    await typeInto(driver, "#auth-email", analyst.email);
    await typeInto(driver, "#auth-passcode", analyst.passcode);
    await press(driver, Key.ENTER);
    return { app, driver, held, pressed: Date.now() };
  } catch (error) {
    await held.release();
    await app.quit();
    throw error;
  }
}

const THEMES = ["drovant", "monaco"]; // light, dark

test("a held workspace at sign-in: the form says at once what it waits for, and a second Enter sends nothing", T, async () => {
  const home = await workspaceWithAccount();
  for (const theme of THEMES) {
    const { app, driver, held, pressed } = await signInWhileHeld(home, theme);
    try {
      const status = await findX(driver, "//*[@role='status'][normalize-space()='Waiting for the workspace…']", "the sign-in's waiting line", 3000);
      const saidAfter = Date.now() - pressed;
      await press(driver, Key.ENTER);
      await app.screenshot(`sign-in-waits-for-workspace-${theme}`);
      console.log(`${theme}: "${await status.getText()}" shown ${saidAfter} ms after Enter; focus ${await focusedText(driver)}`);
      assert.ok(saidAfter < 2000, `said within ${saidAfter} ms`);
      await held.release();
      await find(driver, "#welcome-name, .lv-session-card", "the desk", 40000);
      const sent = (await sentOf(driver)).filter((c) => c.startsWith("secure_auth"));
      console.log(`${theme}: sent ${JSON.stringify(sent)} for Enter pressed twice`);
      assert.deepEqual(sent, ["secure_auth_login"]);
    } finally {
      await held.release();
      await app.quit();
    }
  }
});

test("Try again that fails again (the database still held) leaves the focus on Try again, and Enter tries once more", T, async () => {
  const home = await workspaceWithAccount();
  for (const theme of THEMES) {
    const { app, driver, held } = await signInWhileHeld(home, theme);
    try {
      const notice = await find(driver, ".workspace-unread", "the unreadable-workspace notice", 40000);
      console.log(`${theme}: the desk says: ${JSON.stringify((await notice.getText()).slice(0, 100))}; focus ${await focusedText(driver)}`);
      await findX(driver, "//div[contains(@class,'workspace-unread')]//button[normalize-space()='Try again']", "Try again");
      await press(driver, Key.ENTER);
      await findX(driver, "//div[contains(@class,'workspace-unread')]//button[normalize-space()='Trying again…']", "Try again running", 3000);
      await app.screenshot(`try-again-running-${theme}`);
      const retry = await findX(driver, "//div[contains(@class,'workspace-unread')]//button[normalize-space()='Try again']", "Try again, failed again", 20000);
      const focus = await focusedText(driver);
      await app.screenshot(`try-again-failed-again-focus-${theme}`);
      console.log(`${theme}: focus after Try again failed again: ${focus}`);
      assert.equal(await driver.executeScript("return document.activeElement === arguments[0]", retry), true, "the focus is back on Try again");

      // Enter now reads the workspace, once it is free.
      await held.release();
      await press(driver, Key.ENTER);
      await gone(driver, ".workspace-unread", "the notice, once read");
      await find(driver, "#welcome-name, .lv-session-card", "the desk");
    } finally {
      await held.release();
      await app.quit();
    }
  }
});
