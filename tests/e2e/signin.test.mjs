// The sign-in screen in the real window: a second account on this computer is refused with its own
// line, in the stored language.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp, waitFor } from "./harness.mjs";
import { By, button, click, find, register, submitRegistration } from "./page.mjs";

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
