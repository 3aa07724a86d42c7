// The sign-in screen in the real window: a second account on this computer is refused with its own
// line, in the stored language; a right passcode whose workspace key was replaced by another account
// is told apart from a wrong one.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startApp, waitFor } from "./harness.mjs";
import { By, button, click, find, findX, gone, register, submitRegistration, typeInto } from "./page.mjs";

const T = { timeout: 180000 };

const ana = { name: "Ana", email: "ana@example.org", passcode: "first account 1" };
const bea = { name: "Bea", email: "bea@example.org", passcode: "second account 1" };

test("a second account on the same computer is refused with a true line, in English and in Portuguese", T, async () => {
  const app = await startApp();
  const { driver } = app;
  try {
    await register(driver, ana);
    await click(() => button(driver, "Sign out"), "Sign out");
    await find(driver, ".auth-panel", "the sign-in screen again");

    await submitRegistration(driver, bea);
    const alert = await find(driver, "[role=alert]", "the refusal");
    assert.match(await alert.getText(), /belongs to another account/);
    assert.equal((await driver.findElements(By.css(".app-shell"))).length, 0);
    await app.screenshot("sign-in-second-account-en");

    // The same refusal in Portuguese after a restart in that language.
    await driver.executeScript(`localStorage.setItem("lumivane-settings", JSON.stringify({ theme: "angola", language: "pt" })); location.reload();`);
    await waitFor(() => driver.executeScript("return document.documentElement.lang === 'pt' && !document.querySelector('#root > [data-prerender]') && !!document.querySelector('.auth-panel')"),
      { what: "the sign-in screen in Portuguese" });
    await submitRegistration(driver, bea, { label: "Registrar" });
    const line = await find(driver, "[role=alert]", "the refusal in Portuguese");
    assert.match(await line.getText(), /pertence a outra conta/);
    await app.screenshot("sign-in-second-account-pt-angola");
  } finally {
    await app.quit();
  }
});

test("a right passcode whose workspace key now belongs to another account is not called invalid", T, async () => {
  const app = await startApp();
  const { driver } = app;
  const signOut = async () => {
    await click(() => button(driver, "Sign out"), "Sign out");
    await find(driver, ".auth-panel", "the sign-in screen again");
  };
  /** Submits the sign-in form and answers the refusal it shows. */
  const refusal = async (who) => {
    // The last refusal goes with a switch of tabs, so the one read is this attempt's.
    for (const tab of ["Register", "Sign in"]) await click(() => findX(driver, `//button[@role='tab'][normalize-space()='${tab}']`), `the ${tab} tab`);
    await gone(driver, "[role=alert]", "the last refusal");
    await typeInto(driver, "#auth-email", who.email);
    await typeInto(driver, "#auth-passcode", who.passcode);
    await click(() => find(driver, ".auth-panel button[type=submit]"), "the sign-in button");
    return (await find(driver, "[role=alert]", "the refusal")).getText();
  };
  try {
    await register(driver, ana);
    await signOut();
    // Someone on the same desktop account removes the workspace key and registers anew.
    fs.rmSync(path.join(app.home, ".lumivane", "data-key.enc"));
    await register(driver, bea);
    await signOut();

    assert.equal(await refusal(ana), "Your passcode is right, but this computer's workspace key now belongs to another account, so this account cannot open the workspace. Sign in with the account that holds it.");
    assert.equal((await driver.findElements(By.css(".app-shell"))).length, 0);
    await app.screenshot("sign-in-key-of-another-account");
    assert.equal(await refusal({ ...ana, passcode: "first account 2" }), "Invalid email or passcode.");
    assert.equal(await refusal({ ...ana, email: "nobody@example.org" }), "Invalid email or passcode.");
  } finally {
    await app.quit();
  }
});
