// Saving under pressure: a steady stream of edits reaches the store within seconds, the window's
// close sends what waits, and a save the store refuses is kept in memory only and said plainly.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { filesHolding, makeHome, programPid, sleep, startApp, waitFor } from "./harness.mjs";
import {
  chooseTheme, createFirstCase, find, gone, localStorageWritten, register, signIn, stepper, storedCases,
} from "./page.mjs";
import { lockStore } from "./storeLock.mjs";

const T = { timeout: 240000 };
const analyst = { name: "Rita Lobo", email: "rita@example.org", passcode: "quiet harbour 9" };
const TITLE = "Quay ledger";

const storedTarget = async (driver) => (await storedCases(driver)).find((c) => c.title === TITLE)?.scanTarget;
const field = (driver) => find(driver, ".scan-target-input", "the scan target field");

/** Starts the program again on the same home and signs in. */
async function restart(home) {
  const app = await startApp({ home });
  await signIn(app.driver, analyst);
  return app;
}

test("a steady stream of edits is stored within seconds, and an edit just before closing is stored", T, async (t) => {
  const home = makeHome();
  let app = await startApp({ home });
  const step = stepper(t, { onFail: () => app?.screenshot("saves-FAILED").catch(() => undefined) });
  try {
    await step("an edit every 150 ms for 6 s, then a kill: the store is at most 3 s behind", async () => {
      await register(app.driver, analyst);
      await createFirstCase(app.driver, TITLE);
      const input = await field(app.driver);
      const pid = await programPid(app);
      // Each edit appends one letter, so the stored text's length says which edit it holds.
      const editedAt = [];
      const started = Date.now();
      while (Date.now() - started < 6000) {
        await input.sendKeys(String.fromCharCode(97 + (editedAt.length % 26)));
        editedAt.push(Date.now());
        await sleep(Math.max(0, 150 - (Date.now() - editedAt.at(-1))));
      }
      process.kill(pid, "SIGKILL");
      const killedAt = Date.now();
      await app.quit().catch(() => undefined);

      app = await restart(home);
      const stored = (await storedTarget(app.driver)) ?? "";
      assert.ok(stored.length > 0, "some of the stream was stored");
      const behind = killedAt - editedAt[stored.length - 1];
      console.log(`${editedAt.length} edits; the store held ${stored.length}, ${behind} ms behind the kill`);
      assert.ok(behind <= 3000, `the stored case is ${behind} ms behind`);
    });

    await step("an edit made just before the window closes is stored", async () => {
      await find(app.driver, ".lv-session-card-active", "the case open again");
      const input = await field(app.driver);
      await input.sendKeys("Z");
      await sleep(100); // the close comes inside the save's 300 ms debounce
      // WebDriver's window close, as the analyst's close button: the page sends its last save first.
      await app.driver.close();
      await app.quit().catch(() => undefined);

      app = await restart(home);
      const stored = await storedTarget(app.driver);
      assert.ok(stored?.endsWith("Z"), `the last edit was stored: ${stored}`);
    });
  } finally {
    await app?.quit().catch(() => undefined);
  }
});

test("a save the store refuses stays in memory only, is said plainly, and goes through once the store takes it", T, async (t) => {
  const home = makeHome();
  const app = await startApp({ home });
  const step = stepper(t, { onFail: () => app.screenshot("saves-refused-FAILED").catch(() => undefined) });
  const secret = "@witness_quay_4471";
  let lock = null;
  try {
    await step("the store refuses: the notice says so, in light and dark themes", async () => {
      await register(app.driver, analyst);
      await createFirstCase(app.driver, TITLE);
      await waitFor(async () => (await storedCases(app.driver)).some((c) => c.title === TITLE), { what: "the new case stored" });
      lock = lockStore(home);
      await lock.locked;
      await (await field(app.driver)).sendKeys(secret);
      const notice = await find(app.driver, "[role='alert'].unsaved-notice", "the not-saved notice", 30000);
      const text = await notice.getText();
      assert.match(text, /Changes not saved/i);
      assert.match(text, /database is locked/);
      await app.screenshot("saves-not-saved-light");
      await chooseTheme(app.driver, "Monaco");
      await find(app.driver, "[role='alert'].unsaved-notice", "the notice in the dark theme");
      await app.screenshot("saves-not-saved-dark");
      assert.equal(await (await field(app.driver)).getAttribute("value"), secret, "the edit stays on screen");
    });

    await step("no case text is written anywhere on disk in the clear", async () => {
      await localStorageWritten(app.driver, home);
      const webData = path.join(home, ".local/share/org.lumivane.desk-automation");
      assert.ok(fs.existsSync(webData), "the web data directory exists");
      assert.deepEqual(filesHolding(webData, secret.slice(1)), [], "the web data directory holds no case text");
      assert.deepEqual(filesHolding(home, secret.slice(1)), [], "nothing under the home holds it");
      assert.deepEqual(filesHolding(webData, TITLE), [], "nor the case title");
    });

    await step("once the store takes saves again, the retry stores the edit and the notice goes", async () => {
      await lock.release();
      lock = null;
      await gone(app.driver, ".unsaved-notice", "the notice to go", 60000);
      assert.equal(await storedTarget(app.driver), secret);
      await app.screenshot("saves-saved-again");
    });
  } finally {
    await lock?.release().catch(() => undefined);
    await app.quit().catch(() => undefined);
  }
});
