// Every live message the stand-in bridge sends is held in its case or counted in the drop line,
// and the Live mark stays on the case whose monitor runs: a monitor moved to another case, a
// sign-out during a stream, and a Telegram scan after a burst. Each prints what was sent, what the
// cases hold and what the drop line counts.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { FAKES_BIN, makeHome, sleep, startApp, waitFor } from "./harness.mjs";
import {
  button, click, find, findX, openCase, openTab, signIn, storedCases, storedCasesSettled, streamTally, textOf, watchChatInNewCase,
  watchFirstChat,
} from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 240000 };
const CHAT = { id: "-5005", title: "Quay chat", username: null, kind: "group" };
const message = (id, i, month = 1) => ({
  id, chatId: CHAT.id, chatTitle: CHAT.title, senderId: "u1", senderName: "Rui", text: `update ${id}`,
  observedAt: new Date(Date.UTC(2026, month, 1, 9, 0, 0) + i * 1000).toISOString(),
});

const start = (driver, where) => click(() => findX(driver, "//button[normalize-space()='Start live monitor']"), `Start in ${where}`);
const stop = async (driver) => {
  await click(() => findX(driver, "//button[normalize-space()='Stop monitor']"), "Stop");
  await findX(driver, "//button[normalize-space()='Start live monitor']", "the Start button again");
};
/** The program over the stand-in bridge, with its monitor started in case Harbour. */
async function monitoring(options, env = {}) {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], signedIn: true, ...options });
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir, ...env } });
  try {
    await watchFirstChat(app.driver, "Harbour");
    await start(app.driver, "Harbour");
  } catch (error) {
    await app.quit();
    throw error;
  }
  return { app, driver: app.driver, bridge };
}
const report = (sent, held, counted) => console.log(`sent ${sent}, the case holds ${held}, the drop line counts ${counted}`);

test("a monitor moved from Harbour to Pier shows Live on Pier only, on screen and stored", T, async () => {
  const live = [0, 1, 2].map((i) => message(`q${i}`, i));
  const { app, driver } = await monitoring({ live, pauseMs: 100 });
  try {
    await find(driver, ".tg-live-pill", "the Live mark in Harbour");
    await waitFor(async () => (await textOf(driver, ".tg-count")) === "3 messages", { what: "Harbour's three messages" });

    await watchChatInNewCase(driver, "Pier");
    await start(driver, "Pier");
    await find(driver, ".tg-live-pill", "the Live mark in Pier");
    await waitFor(async () => (await textOf(driver, ".tg-count")) === "3 messages", { what: "Pier's three messages" });
    await app.screenshot("live-moved-pier");

    await openCase(driver, "Harbour");
    await openTab(driver, "Telegram");
    await findX(driver, "//button[normalize-space()='Start live monitor' or normalize-space()='Stop monitor']", "Harbour's monitor button");
    const liveMarks = async () => (await driver.findElements({ css: ".tg-live-pill" })).length;
    const harbourLive = await waitFor(async () => (await liveMarks()) === 0, { what: "Harbour's Live mark to go", timeoutMs: 5000 })
      .then(() => 0, liveMarks);
    await app.screenshot("live-moved-harbour");
    const cases = await waitFor(async () => {
      const all = await storedCases(driver);
      return all.every((c) => c.telegram?.monitoringActive === (c.title === "Pier")) && all;
    }, { what: "Pier alone stored as monitored", timeoutMs: 10000 }).catch(() => storedCases(driver));
    const flags = Object.fromEntries(cases.map((c) => [c.title, c.telegram?.monitoringActive]));
    const tallies = cases.map((c) => streamTally(c, live.map((m) => m.id)));
    const held = tallies.reduce((n, t) => n + t.held.length, 0);
    const counted = tallies.reduce((n, t) => n + t.counted, 0);
    report(2 * live.length, held, counted);
    console.log("stored monitoringActive:", JSON.stringify(flags), "Live marks in Harbour:", harbourLive);
    assert.equal(harbourLive, 0, "Harbour shows no Live mark");
    await findX(driver, "//button[normalize-space()='Start live monitor']", "Start offered in Harbour", 1000);
    assert.deepEqual(flags, { Harbour: false, Pier: true });
    assert.equal(held + counted, 2 * live.length, "each monitor's messages held or counted");

    await openCase(driver, "Pier");
    await openTab(driver, "Telegram");
    await find(driver, ".tg-live-pill", "the Live mark still in Pier");
    await stop(driver);
  } finally {
    await app.quit();
  }
});

test("messages streamed while the analyst signs out and in again are all held or counted", T, async () => {
  const SENT = 300;
  const live = Array.from({ length: SENT }, (_, i) => message(`s${i}`, i));
  const { app, driver } = await monitoring({ live, pauseMs: 20 });
  try {
    await waitFor(async () => Number.parseInt((await textOf(driver, ".tg-count")) ?? "0", 10) >= 30, { what: "the stream under way" });
    await click(() => button(driver, "Sign out"), "Sign out");
    await signIn(driver);
    await openTab(driver, "Telegram");
    // The stream ends; what the shell held comes in and is saved.
    await sleep(SENT * 20);
    const [stored] = await storedCasesSettled(driver);
    const { held, counted } = streamTally(stored, live.map((m) => m.id));
    report(SENT, held.length, counted);
    await app.screenshot("live-signed-in-again");
    assert.equal(new Set(held).size, held.length, "no message twice");
    assert.equal(held.length + counted, SENT, "what the bridge sent is held or counted");
    await stop(driver);
  } finally {
    await app.quit();
  }
});

test("a Telegram scan after a burst keeps the drop line at the bottom and counts what its cap lets go", T, async () => {
  const BURST = 1000;
  const { app, driver, bridge } = await monitoring({ live: [] }, { FAKE_MONITOR_BURST: String(BURST) });
  try {
    const burst = Array.from({ length: BURST }, (_, i) => `burst-${i}`);
    await waitFor(async () => {
      const [c] = await storedCases(driver);
      const t = streamTally(c, burst);
      return t.held.length + t.counted === BURST;
    }, { what: "the burst stored", timeoutMs: 60000 });
    await stop(driver);

    // The chat's history now holds ten messages newer than the burst (of March).
    const history = Array.from({ length: 10 }, (_, i) => message(`h${i}`, i, 3));
    bridge.write("history.signed-in.stdout", JSON.stringify({ ok: true, data: { messages: history } }) + "\n");
    await openTab(driver, "Canvas");
    await click(() => find(driver, ".canvas-tool[aria-label='Scan']"), "Scan");
    const sent = [...burst, ...history.map((m) => m.id)];
    const stored = await waitFor(async () => {
      const [c] = await storedCases(driver);
      return streamTally(c, ["h0"]).held.length === 1 && c;
    }, { what: "the scan's messages stored", timeoutMs: 30000 });
    const { held, counted, lines, last } = streamTally(stored, sent);
    report(sent.length, held.length, counted);
    assert.equal(held.length, 400, "the stream holds 400 messages");
    assert.equal(lines, 1, "one drop line");
    assert.equal(typeof last.droppedCount, "number", "the drop line is at the bottom");
    assert.equal(held.length + counted, sent.length, "what was sent is held or counted");

    // The stream draws only what is near the view: the drop line shows once scrolled to the end.
    await openTab(driver, "Telegram");
    await find(driver, ".tg-card", "the stream");
    const line = await waitFor(() => driver.executeScript(`let box = document.querySelector('.tg-card');
      while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
      if (box) box.scrollTop = box.scrollHeight;
      return document.querySelector('.tg-drop-notice')?.textContent ?? null;`), { what: "the drop line at the end of the stream" });
    console.log("the drop line reads:", line);
    await app.screenshot("live-scan-drop-line");
  } finally {
    await app.quit();
  }
});
