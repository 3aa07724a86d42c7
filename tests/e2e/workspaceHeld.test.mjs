// Another program (a database shell, a backup tool) holds the workspace's database with an
// exclusive lock while the program starts and the analyst signs in, and live messages stream for a
// stored case meanwhile. The desk says the workspace could not be read (not an empty welcome), the
// window keeps answering, and once the lock is let go Try again brings the stored cases back with
// every message held or counted. Prints what was sent, held and counted, and what the window showed.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { FAKES_BIN, alive, call, filesHolding, makeHome, programPid, sleep, startApp, visibleWindows, waitFor } from "./harness.mjs";
import {
  Key, bodyText, click, find, findX, gone, openTab, press, storedCasesSettled, streamTally, typeInto, analyst, watchChatInNewCase,
  paletteTheme, watchFirstChat, register, createFirstCase, signIn, chooseTheme, openCaseMenu, chooseMenuItem,
} from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";
import { pressCloseButton } from "./windowClose.mjs";
import { holdStore } from "./storeLock.mjs";

const T = { timeout: 300000 };
const CHAT = { id: "-5005", title: "Quay chat", username: null, kind: "group" };
const SENT = 300;
const PAUSE_MS = 60;
const live = Array.from({ length: SENT }, (_, i) => ({
  id: `w${i}`, chatId: CHAT.id, chatTitle: CHAT.title, senderId: "u1", senderName: "Rui", text: `update ${i}`,
  observedAt: new Date(Date.UTC(2026, 1, 1, 9, 0, 0) + i * 1000).toISOString(),
}));

test("a workspace held by another program at sign-in is said, with its cause; Try again reads it and nothing is lost", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], signedIn: true, live, pauseMs: PAUSE_MS });
  const env = { FAKE_BRIDGE_DIR: bridge.dir };

  // An earlier run stored two cases.
  let app = await startApp({ home, binary: FAKES_BIN, env });
  let before;
  try {
    await watchFirstChat(app.driver, "Harbour");
    await watchChatInNewCase(app.driver, "Pier");
    // The next start opens in a dark theme: the notice is seen in it too.
    await paletteTheme(app.driver, "monaco");
    before = await storedCasesSettled(app.driver);
  } finally {
    await app.quit();
  }
  const harbour = before.find((c) => c.title === "Harbour");
  assert.ok(harbour, "Harbour stored");

  const held = await holdStore(home);
  let released = false;
  app = await startApp({ home, binary: FAKES_BIN, env });
  const { driver } = app;
  try {
    // A monitor an earlier page started streams for Harbour from the start.
    const started = await call(driver, "telegram_start_monitor", {
      request: { sessionId: harbour.id, chatIds: [CHAT.id], apiId: "12345", apiHash: "abcdef" },
    });
    assert.ok(started.ok, `monitor start: ${started.error}`);
    const streamEnds = Date.now() + SENT * PAUSE_MS;

    await find(driver, ".auth-panel", "the sign-in screen");
    await typeInto(driver, "#auth-email", analyst.email);
    await typeInto(driver, "#auth-passcode", analyst.passcode);
    await click(() => find(driver, ".auth-panel button[type=submit]"), "the sign-in button");
    // While the store waits for the database, the window keeps answering: a command the shell
    // answers on its main loop comes back at once.
    let longest = 0;
    await waitFor(async () => {
      const asked = Date.now();
      await call(driver, "secure_is_unlocked");
      longest = Math.max(longest, Date.now() - asked);
      return driver.executeScript("return !!document.querySelector('.workspace-unread, #welcome-name')");
    }, { what: "the desk after signing in", timeoutMs: 40000, intervalMs: 50 });
    const shown = await bodyText(driver);
    await app.screenshot("workspace-held-unread");
    console.log(`the window answered within ${longest} ms at worst while the database was held`);
    console.log("the desk showed:", JSON.stringify(shown.slice(0, 400)));
    assert.ok(longest < 4000, `the window answered within ${longest} ms (the store's busy wait is 5 s)`);
    const notice = await find(driver, ".workspace-unread", "the unreadable-workspace notice", 1000);
    assert.match(await notice.getText(), /The workspace could not be read[\s\S]*database is locked/i);
    assert.doesNotMatch(shown, /Sessions are stored locally on this device|No sessions yet/, "no empty welcome, no empty case list");

    await held.release();
    released = true;
    const retry = await findX(driver, "//div[contains(@class,'workspace-unread')]//button[normalize-space()='Try again']", "Try again");
    assert.equal(await driver.executeScript("return document.activeElement === arguments[0]", retry), true, "Try again has the focus");
    await press(driver, Key.ENTER);
    await gone(driver, ".workspace-unread", "the notice, once read");
    await find(driver, ".lv-session-card-active", "a stored case open again");
    await openTab(driver, "Telegram");
    await app.screenshot("workspace-held-read-again");

    // The stream ends; what the shell held comes in and is saved.
    await sleep(Math.max(0, streamEnds - Date.now()) + 1000);
    const after = await storedCasesSettled(driver);
    const stored = after.find((c) => c.id === harbour.id);
    const { held: kept, counted } = streamTally(stored, live.map((m) => m.id));
    console.log(`sent ${SENT}, the case holds ${kept.length}, the drop line counts ${counted}`);
    console.log("stored before:", before.map((c) => c.title).sort().join(", "), "| after:", after.map((c) => c.title).sort().join(", "));
    assert.equal(new Set(kept).size, kept.length, "no message twice");
    assert.equal(kept.length + counted, SENT, "what the bridge sent is held or counted");
    for (const c of before) assert.ok(after.some((a) => a.id === c.id && a.title === c.title), `${c.title} still stored`);
    await call(driver, "telegram_stop_monitor");
  } finally {
    if (!released) await held.release();
    await app.quit();
  }
});

/** The titles of the case list's cards, and its counter (null when it shows none). */
const caseList = (driver) => driver.executeScript(`return {
  cards: [...document.querySelectorAll('aside .lv-session-card')].map((c) => c.querySelector('.lv-session-body .text-sm')?.textContent ?? ''),
  counter: document.querySelector('[data-testid=session-count]')?.textContent ?? null,
  unreadLine: [...document.querySelectorAll('aside p')].some((p) => p.textContent === 'Stored cases could not be read.') }`);

test("a case made and deleted while its first save waits for a held database stays deleted, also after a restart", T, async () => {
  const home = makeHome();
  let app = await startApp({ home });
  try {
    await register(app.driver);
    await createFirstCase(app.driver, "Harbour");
    await storedCasesSettled(app.driver);
  } finally {
    await app.quit();
  }

  const held = await holdStore(home);
  let released = false;
  app = await startApp({ home });
  const { driver } = app;
  try {
    await signIn(driver);
    await find(driver, ".workspace-unread", "the unreadable-workspace notice", 40000);
    const unread = await caseList(driver);
    console.log("the case list while unread:", JSON.stringify(unread));
    assert.deepEqual(unread, { cards: [], counter: null, unreadLine: true });
    await app.screenshot("workspace-held-list-unread");
    await chooseTheme(driver, "Monaco");
    await app.screenshot("workspace-held-list-unread-monaco");

    // The first save of the new case reads the stored cases first, and waits for the database:
    // the case is deleted, and the database let go, within that wait.
    await click(() => find(driver, ".lv-create-session"), "New session");
    await find(driver, "[role=dialog] #name-dialog-input", "the new-case dialog");
    await press(driver, "Fleeting", Key.ENTER);
    await gone(driver, "[role=dialog]", "the new case made");
    const withCase = await caseList(driver);
    console.log("the case list with a case made while unread:", JSON.stringify(withCase));
    assert.deepEqual(withCase, { cards: ["Fleeting"], counter: null, unreadLine: true });
    await app.screenshot("workspace-held-list-new-case-monaco");
    await openCaseMenu(driver, "Fleeting");
    await chooseMenuItem(driver, "Delete");
    await click(() => findX(driver, "//div[@role='alertdialog']//button[normalize-space()='Delete']"), "Delete in the confirmation");
    await gone(driver, "[role=alertdialog]", "the confirmation");
    console.log("changed: made case Fleeting and deleted it while the database was held");
    await held.release();
    released = true;

    await gone(driver, ".workspace-unread", "the notice, once a save read the stored cases", 60000);
    const stored = await storedCasesSettled(driver);
    const shown = await caseList(driver);
    console.log("stored once the database was free:", stored.map((c) => c.title).sort().join(", "), "| listed:", JSON.stringify(shown));
    assert.deepEqual(stored.map((c) => c.title), ["Harbour"]);
    assert.deepEqual(shown.cards, ["Harbour"]);
  } finally {
    if (!released) await held.release();
    await app.quit();
  }

  app = await startApp({ home });
  try {
    await signIn(app.driver);
    await find(app.driver, ".lv-session-card", "the stored case listed");
    const stored = await storedCasesSettled(app.driver);
    const shown = await caseList(app.driver);
    console.log("after a restart, stored:", stored.map((c) => c.title).join(", "), "| listed:", JSON.stringify(shown));
    assert.deepEqual(stored.map((c) => c.title), ["Harbour"]);
    assert.deepEqual(shown, { cards: ["Harbour"], counter: "1", unreadLine: false });
  } finally {
    await app.quit();
  }
});

/** The files of held live messages sealed in the data directory. */
function sealedFiles(home) {
  const dir = path.join(home, ".lumivane", "held-live");
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => !n.startsWith(".")) : [];
}

// The stored cases are still unread when the analyst closes the window: the live messages the
// shell holds for them are sealed into the workspace and reach the desk at the next sign-in.
test("live messages held while the stored cases are unread outlive the window's close, sealed", T, async () => {
  const home = makeHome();
  const quay = live.map((m) => ({ ...m, id: `q${m.id}`, text: `quay note ${m.id} by the ferry` }));
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], signedIn: true, live: quay, pauseMs: 5 });
  const env = { FAKE_BRIDGE_DIR: bridge.dir };
  let app = await startApp({ home, binary: FAKES_BIN, env });
  let harbour;
  try {
    await watchFirstChat(app.driver, "Harbour");
    harbour = (await storedCasesSettled(app.driver)).find((c) => c.title === "Harbour");
  } finally {
    await app.quit();
  }
  assert.ok(harbour, "Harbour stored");

  const held = await holdStore(home);
  let released = false;
  app = await startApp({ home, binary: FAKES_BIN, env });
  try {
    const { driver } = app;
    const program = await programPid(app);
    await signIn(driver).catch(() => undefined);  // the desk shows the notice in place of the cases
    await find(driver, ".workspace-unread", "the unreadable-workspace notice", 40000);
    const started = await call(driver, "telegram_start_monitor", {
      request: { sessionId: harbour.id, chatIds: [CHAT.id], apiId: "12345", apiHash: "abcdef" },
    });
    assert.ok(started.ok, `monitor start: ${started.error}`);
    await sleep(SENT * 5 + 3000);  // the whole stream arrives and is held
    const [window] = await visibleWindows(program);
    const asked = Date.now();
    await pressCloseButton(window);
    await waitFor(() => !alive(program), { what: "the program to end after the close button", timeoutMs: 30000 });
    console.log(`the window closed ${Date.now() - asked} ms after its close button, with the database still held`);
  } finally {
    await app.quit().catch(() => undefined);
    if (!released) await held.release();
    released = true;
  }
  const inClear = filesHolding(home, quay[17].text).filter((f) => !f.startsWith(path.join(home, "fake-bridge")));
  const sealed = sealedFiles(home);
  console.log(`after the close: ${sealed.length} sealed file(s) of held messages; files holding a message in clear: ${JSON.stringify(inClear)}`);
  assert.deepEqual(inClear, [], "no message in clear on disk");

  app = await startApp({ home, binary: FAKES_BIN, env });
  try {
    await signIn(app.driver);
    const after = await storedCasesSettled(app.driver);
    const stored = after.find((c) => c.id === harbour.id);
    const { held: kept, counted } = streamTally(stored, quay.map((m) => m.id));
    const left = sealedFiles(home);
    console.log(`sent ${SENT}, held ${kept.length}, counted ${counted} after a restart with the database free; sealed files left: ${left.length}`);
    assert.equal(new Set(kept).size, kept.length, "no message twice");
    assert.equal(kept.length + counted, SENT, "what the bridge sent is held or counted");
    assert.equal(kept.length, SENT, "within a case's bound, every message is held");
    assert.deepEqual(left, [], "the sealed file goes once a save holds its messages");
  } finally {
    await app.quit();
  }
});
