// The store's cause in the analyst's language: another program holds the workspace's database
// while a Portuguese desk saves, signs out and later starts. The not-saved bar, the refused sign-out
// and the unreadable-workspace notice each name the cause in Portuguese, with SQLite's own text as
// the detail, in a light and a dark theme; once the database is free, nothing is lost. Prints what
// each place showed and what is stored after the restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { makeHome, startApp } from "./harness.mjs";
import {
  Key, button, click, closeSettings, createFirstCase, find, findX, gone, openSettings, paletteTheme, press, register,
  signIn, stepper, storedCases, storedCasesSettled, waitForStoredCase,
} from "./page.mjs";
import { holdStore, lockStore } from "./storeLock.mjs";

const T = { timeout: 300000 };
const TITLE = "Cais do Norte";
const TARGET = "cais-norte-canal";
const CAUSE = "outro programa está usando o banco de dados do espaço de trabalho. (mensagem original: database is locked)";

// What SQLite says must never stand alone after the Portuguese lead-in.
const RAW_AFTER_LEAD = /(respondeu|salvamento): database is locked/;

async function askSignOut(driver) {
  await click(() => button(driver, "Sair"), "Sair");
  const dialog = await find(driver, "[role=alertdialog]", "the refused sign-out", 60000);
  const shown = await dialog.getText();
  console.log("the sign-out dialog showed:", JSON.stringify(shown));
  assert.match(shown, /Saída interrompida: o último salvamento foi recusado/i);
  assert.ok(shown.includes(`O armazenamento seguro recusou o último salvamento: ${CAUSE}`), "the cause in Portuguese");
  assert.doesNotMatch(shown, RAW_AFTER_LEAD);
  return shown;
}

async function unsavedBar(driver) {
  const notice = await find(driver, "[role='alert'].unsaved-notice", "the not-saved bar", 30000);
  const shown = await notice.getText();
  console.log("the not-saved bar showed:", JSON.stringify(shown));
  assert.match(shown, /Alterações não salvas/i);
  assert.ok(shown.includes(`O armazenamento seguro recusou o último salvamento: ${CAUSE}`), "the cause in Portuguese");
  assert.doesNotMatch(shown, RAW_AFTER_LEAD);
}

test("a held database is named in Portuguese in the not-saved bar, the refused sign-out and the unreadable workspace", T, async (t) => {
  const home = makeHome();
  let app = await startApp({ home });
  let step = stepper(t, { onFail: () => app.screenshot("store-reasons-FAILED").catch(() => undefined) });
  let lock = null;
  try {
    await step("a Portuguese desk with one stored case", async () => {
      await register(app.driver);
      await openSettings(app.driver, "Language");
      await click(() => findX(app.driver, "//button[@role='radio'][.//span[normalize-space()='Português (BR)']]"), "Portuguese");
      await closeSettings(app.driver);
      await createFirstCase(app.driver, TITLE);
      await waitForStoredCase(app.driver, (c) => c.title === TITLE, "the case stored");
    });

    await step("held while saving: the bar and the sign-out name the cause, light then dark", async () => {
      lock = lockStore(home);
      await lock.locked;
      await (await find(app.driver, ".scan-target-input", "the scan target field")).sendKeys(TARGET);
      await unsavedBar(app.driver);
      await app.screenshot("store-reasons-unsaved-light");
      await askSignOut(app.driver);
      await app.screenshot("store-reasons-sign-out-light");
      await press(app.driver, Key.ESCAPE);
      await gone(app.driver, "[role=alertdialog]", "the dialog, after Escape");

      await paletteTheme(app.driver, "monaco");
      await unsavedBar(app.driver);
      await app.screenshot("store-reasons-unsaved-dark");
      await askSignOut(app.driver);
      await app.screenshot("store-reasons-sign-out-dark");
      await press(app.driver, Key.ESCAPE);
      await gone(app.driver, "[role=alertdialog]", "the dialog, after Escape");
    });

    await step("free again: the change is saved", async () => {
      await lock.release();
      lock = null;
      await gone(app.driver, ".unsaved-notice", "the not-saved bar to go", 60000);
      const [stored] = await storedCasesSettled(app.driver);
      console.log("stored:", JSON.stringify({ title: stored.title, scanTarget: stored.scanTarget }));
      assert.equal(stored.scanTarget, TARGET);
    });
  } finally {
    await lock?.release().catch(() => undefined);
    await app.quit();
  }

  const held = await holdStore(home);
  let released = false;
  app = await startApp({ home });
  step = stepper(t, { onFail: () => app.screenshot("store-reasons-FAILED-restart").catch(() => undefined) });
  try {
    await step("held at the next start: the notice names the cause, dark then light", async () => {
      await signIn(app.driver);
      const notice = await find(app.driver, ".workspace-unread", "the unreadable-workspace notice", 40000);
      const shown = await notice.getText();
      console.log("the notice showed:", JSON.stringify(shown));
      assert.match(shown, /Não foi possível ler o espaço de trabalho/i);
      assert.ok(shown.includes(`O armazenamento seguro respondeu: ${CAUSE}`), "the cause in Portuguese");
      assert.doesNotMatch(shown, RAW_AFTER_LEAD);
      await app.screenshot("store-reasons-unread-dark");
      // The palette does not open over this notice: the theme is chosen in the settings.
      await openSettings(app.driver, "Aparência", { title: "Configurações" });
      await click(() => findX(app.driver, "//button[@role='radio'][.//span[normalize-space()='DROVANT']]"), "the DROVANT theme");
      await closeSettings(app.driver);
      await find(app.driver, ".workspace-unread", "the notice in the light theme");
      await app.screenshot("store-reasons-unread-light");
    });

    await step("free again: Tentar novamente reads the stored case back", async () => {
      await held.release();
      released = true;
      await click(() => findX(app.driver, "//div[contains(@class,'workspace-unread')]//button[normalize-space()='Tentar novamente']"), "Tentar novamente");
      await gone(app.driver, ".workspace-unread", "the notice, once read");
      await find(app.driver, ".lv-session-card-active", "the stored case open again");
      const stored = await storedCases(app.driver);
      console.log("stored after the restart:", JSON.stringify(stored.map((c) => ({ title: c.title, scanTarget: c.scanTarget }))));
      assert.deepEqual(stored.map((c) => [c.title, c.scanTarget]), [[TITLE, TARGET]]);
    });
  } finally {
    if (!released) await held.release();
    await app.quit();
  }
});
