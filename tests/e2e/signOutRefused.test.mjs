// A sign-out whose last save the store refuses (another process holds the database, as a full
// disk would refuse it): the window says so before anything is let go, and the analyst chooses.
// Staying keeps the desk and saves once the store takes saves again; signing out anyway loses no
// live message: after the next sign-in every message the stand-in bridge sent is held or counted.
// Each prints what was sent, what the case holds, what the drop line counts and what the window showed.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { FAKES_BIN, makeHome, sleep, startApp, waitFor } from "./harness.mjs";
import {
  button, bodyText, click, find, findX, gone, openTab, press, Key, signIn, stepper, storedCasesSettled, streamTally, textOf,
  paletteTheme, watchFirstChat, openCaseWithGateway, typeInto,
} from "./page.mjs";
import { chatAnswer, fakeBridge, gatewayRules, startFakeGateway } from "./fakes.mjs";
import { lockStore } from "./storeLock.mjs";

const T = { timeout: 300000 };
const SENT = 300;
const PAUSE_MS = 40;
const CHAT = { id: "-5011", title: "Quay chat", username: null, kind: "group" };
const live = Array.from({ length: SENT }, (_, i) => ({
  id: `r${i}`, chatId: CHAT.id, chatTitle: CHAT.title, senderId: "u1", senderName: "Rui", text: `update ${i}`,
  observedAt: new Date(Date.UTC(2026, 1, 1, 9, 0, 0) + i * 1000).toISOString(),
}));

/**
 * The program over the stand-in bridge, streaming into case Harbour; once the stream is under way
 * another process takes the database and the analyst presses Sign out. Resolves once the window
 * asks, with what it showed.
 */
async function signOutRefused(t, name, { theme = null } = {}) {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], signedIn: true, live, pauseMs: PAUSE_MS });
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const run = { app, driver: app.driver, lock: null };
  run.step = stepper(t, { onFail: () => app.screenshot(`${name}-FAILED`).catch(() => undefined) });
  try {
    await watchFirstChat(app.driver, "Harbour");
    if (theme !== null) await paletteTheme(app.driver, theme);
    await click(() => findX(app.driver, "//button[normalize-space()='Start live monitor']"), "Start");
    await waitFor(async () => Number.parseInt((await textOf(app.driver, ".tg-count")) ?? "0", 10) >= 30,
      { what: "the stream under way", timeoutMs: 30000 });
    run.lock = lockStore(home);
    await run.lock.locked;
    await pressSignOutAndWait(app, name);
    const dialog = await find(app.driver, "[role=alertdialog]", "the refusal and the choice", 60000);
    run.shown = await dialog.getText();
    console.log("the window showed:", JSON.stringify(run.shown));
    await app.screenshot(`${name}-asked`);
  } catch (error) {
    await app.screenshot(`${name}-FAILED`).catch(() => undefined);
    await run.lock?.release().catch(() => undefined);
    await app.quit();
    throw error;
  }
  return run;
}

/**
 * Presses Sign out while the store is held: within a moment the window says that it saves before
 * signing out; a second press changes nothing (one refusal is asked, once).
 */
async function pressSignOutAndWait(app, name) {
  const { driver } = app;
  const signOut = await button(driver, "Sign out");
  await signOut.click();
  const pressed = Date.now();
  const status = await findX(driver, "//*[@role='status'][normalize-space()='Saving before signing out…']", "what the sign-out waits for", 1000);
  console.log(`the window said ${JSON.stringify(await status.getText())} ${Date.now() - pressed} ms after Sign out`);
  await app.screenshot(`${name}-waiting`);
  await signOut.click();
  await find(driver, "[role=alertdialog]", "the refusal and the choice", 60000);
  await sleep(500);
  assert.equal((await driver.findElements({ css: "[role=alertdialog]" })).length, 1, "one refusal asked");
  assert.equal((await driver.findElements({ xpath: "//*[normalize-space()='Saving before signing out…']" })).length, 0, "the wait's line gone");
}

/** Waits for the stream's end and what it leaves stored; prints and checks the tally. */
async function tally(driver) {
  await sleep(SENT * PAUSE_MS);
  const [stored] = await storedCasesSettled(driver, { timeoutMs: 120000 });
  const { held, counted } = streamTally(stored, live.map((m) => m.id));
  console.log(`sent ${SENT}, the case holds ${held.length}, the drop line counts ${counted}`);
  assert.equal(new Set(held).size, held.length, "no message twice");
  assert.equal(held.length + counted, SENT, "what the bridge sent is held or counted");
}

// Headings and buttons are drawn in capitals.
function checkAsked(shown) {
  assert.match(shown, /Not signed out: the last save was refused/i);
  assert.match(shown, /The secure store refused the last save: another program is holding the workspace database\. \(original message: database is locked\)/);
  assert.match(shown, /Stay signed in/i);
  assert.match(shown, /Sign out anyway/i);
}

test("a refused last save: the analyst stays signed in, and a later save stores every message", T, async (t) => {
  const { app, driver, lock, step, shown } = await signOutRefused(t, "sign-out-refused-stay");
  try {
    await step("the window says why and asks; Escape stays", async () => {
      checkAsked(shown);
      await press(driver, Key.ESCAPE);
      await gone(driver, "[role=alertdialog]", "the dialog to close");
      await find(driver, ".app-shell", "the desk still signed in", 1000);
      assert.equal((await driver.findElements({ css: ".auth-panel" })).length, 0, "no sign-in screen");
    });
    await step("once the store takes saves again, every message is stored", async () => {
      await lock.release();
      await gone(driver, ".unsaved-notice", "the not-saved notice to go", 60000);
      await tally(driver);
      await app.screenshot("sign-out-refused-stayed");
    });
  } finally {
    await lock.release().catch(() => undefined);
    await app.quit();
  }
});

test("a refused last save: the analyst signs out anyway, and after signing in again every message is held or counted", T, async (t) => {
  const { app, driver, lock, step, shown } = await signOutRefused(t, "sign-out-refused-anyway", { theme: "monaco" });
  try {
    await step("the window says why; Sign out anyway goes to the sign-in screen", async () => {
      checkAsked(shown);
      await click(() => button(driver, "Sign out anyway"), "Sign out anyway");
      await find(driver, ".auth-panel", "the sign-in screen");
      console.log("then the window showed:", JSON.stringify((await bodyText(driver)).slice(0, 120)));
    });
    await step("the store is free again; the next sign-in holds or counts every message", async () => {
      await lock.release();
      await signIn(driver);
      await openTab(driver, "Telegram");
      await tally(driver);
      await app.screenshot("sign-out-refused-signed-in-again");
    });
  } finally {
    await lock.release().catch(() => undefined);
    await app.quit();
  }
});

test("an agent reply that lands while the refused sign-out asks is saved after Stay, and is there after a restart", T, async () => {
  const home = makeHome();
  const REPLY = "The harbour account posted again at dawn.";
  // The reply comes once the sign-out's last save (behind the question's own) has been refused.
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer(REPLY, { delay: 16 })));
  let app = await startApp({ home });
  let lock = null;
  try {
    const { driver } = app;
    await openCaseWithGateway(driver, gateway.url, "Harbour");
    await storedCasesSettled(driver);
    lock = lockStore(home);
    await lock.locked;
    await typeInto(driver, ".agent-chat-input", "Anything new on the harbour account?");
    await press(driver, Key.ENTER);
    const asked = Date.now();
    await pressSignOutAndWait(app, "sign-out-refused-reply");
    await waitFor(async () => (await bodyText(driver)).includes(REPLY), { what: "the agent's reply on screen", timeoutMs: 30000 });
    console.log(`changed: the agent's reply landed ${Date.now() - asked} ms after the question, with the refusal open`);
    assert.equal((await driver.findElements({ css: "[role=alertdialog]" })).length, 1, "the reply landed while the analyst chose");
    await app.screenshot("sign-out-refused-reply-landed");
    await lock.release();
    await click(() => button(driver, "Stay signed in"), "Stay signed in");
    await gone(driver, "[role=alertdialog]", "the dialog to close");
    await gone(driver, ".unsaved-notice", "the not-saved notice to go", 60000);
    const [stored] = await storedCasesSettled(driver);
    const said = (stored?.chatMessages ?? []).map((m) => m.content);
    console.log("stored after Stay:", JSON.stringify(said));
    assert.ok(said.includes(REPLY), "the reply is stored");
  } catch (error) {
    await app.screenshot("sign-out-refused-reply-FAILED").catch(() => undefined);
    throw error;
  } finally {
    await lock?.release().catch(() => undefined);
    await app.quit();
    await gateway.stop();
  }

  app = await startApp({ home });
  try {
    await signIn(app.driver);
    const [stored] = await storedCasesSettled(app.driver);
    const said = (stored?.chatMessages ?? []).map((m) => m.content);
    console.log("stored after a restart:", JSON.stringify(said));
    assert.ok(said.includes(REPLY), "the reply is stored after a restart");
  } finally {
    await app.quit();
  }
});
