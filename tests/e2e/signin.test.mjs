// The sign-in screen in the real window: a second account on this computer is refused with its own
// line, in the stored language.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { startApp, waitFor } from "./harness.mjs";

const require = createRequire(new URL("../../web/package.json", import.meta.url));
const { By } = require("selenium-webdriver");

const T = { timeout: 180000 };

async function find(driver, css, what = css) {
  return waitFor(async () => (await driver.findElements(By.css(css)))[0], { what });
}

async function register(driver, tab, { name, email, passcode }) {
  await driver.findElement(By.xpath(`//button[@role='tab'][normalize-space()='${tab}']`)).click();
  for (const [css, text] of [["#auth-name", name], ["#auth-email", email], ["#auth-passcode", passcode], ["#auth-confirm", passcode]]) {
    const field = await find(driver, css);
    await field.clear();
    await field.sendKeys(text);
  }
  await driver.findElement(By.css(".auth-panel button[type=submit]")).click();
}

test("a second account on the same computer is refused with a true line, in English and in Portuguese", T, async () => {
  const app = await startApp();
  const { driver } = app;
  try {
    await find(driver, ".auth-panel", "the sign-in screen");
    await register(driver, "Register", { name: "Ana", email: "ana@example.org", passcode: "first account 1" });
    await find(driver, ".app-shell", "the workspace");
    await driver.findElement(By.xpath("//button[normalize-space()='Sign out']")).click();
    await find(driver, ".auth-panel", "the sign-in screen again");

    await register(driver, "Register", { name: "Bea", email: "bea@example.org", passcode: "second account 1" });
    const alert = await find(driver, "[role=alert]", "the refusal");
    assert.match(await alert.getText(), /belongs to another account/);
    assert.equal((await driver.findElements(By.css(".app-shell"))).length, 0);
    await app.screenshot("sign-in-second-account-en");

    // The same refusal in Portuguese after a restart in that language.
    await driver.executeScript(`localStorage.setItem("lumivane-settings", JSON.stringify({ theme: "angola", language: "pt" })); location.reload();`);
    await waitFor(() => driver.executeScript("return document.documentElement.lang === 'pt' && !document.querySelector('#root > [data-prerender]') && !!document.querySelector('.auth-panel')"),
      { what: "the sign-in screen in Portuguese" });
    await register(driver, "Registrar", { name: "Bea", email: "bea@example.org", passcode: "second account 1" });
    const line = await find(driver, "[role=alert]", "the refusal in Portuguese");
    assert.match(await line.getText(), /pertence a outra conta/);
    await app.screenshot("sign-in-second-account-pt-angola");
  } finally {
    await app.quit();
  }
});
