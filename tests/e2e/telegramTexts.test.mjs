// Hostile texts from the Telegram bridge in the real window: direction marks in a chat title, a
// sender and a message stay inside their own text (the card's time reads as a time), and a 1 MB
// message is kept only in part, with a note at its end. Both are looked at in a light and a dark
// theme. A message whose line is past the monitor's limit is counted in the stream's drop line.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import fs from "node:fs";
import { FAKES_BIN, makeHome, startApp, waitFor } from "./harness.mjs";
import { By, findX, paletteTheme, storedCases, textOf, watchFirstChat } from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 240000 };
const RLO = "\u202E";
const CUT_NOTE = "[Text cut here: it was too long to keep in full.]";
const TITLE = `Harbour ${RLO}evil`;

/** The stand-in bridge: one chat whose title holds a direction override, and two live messages. */
function bridgeOf(home) {
  const huge = `how old are you? ${"Long evidence line. ".repeat(52_000)}`;
  return fakeBridge(path.join(home, "fake-bridge"), {
    signedIn: true,
    chats: [{ id: "-1001", title: TITLE, username: null, kind: "channel" }],
    live: [
      { id: "big", chatId: "-1001", chatTitle: TITLE, senderId: "u2", senderName: "Bea", text: huge, observedAt: "2026-01-01T08:59:00.000Z" },
      { id: "spoof", chatId: "-1001", chatTitle: TITLE, senderId: "u1", senderName: `Rui ${RLO}`, text: `invoice attached: ${RLO}gnp.exe`, observedAt: "2026-01-01T09:00:00.000Z" },
    ],
  });
}

/** The sender line of a card: where its sender ends and where the time text begins, on screen. */
const senderLine = (driver, id) =>
  driver.executeScript(`
    const line = document.querySelector("[data-event-id='${id}'] p.text-\\\\[11px\\\\]");
    const sender = line.querySelector("bdi");
    const time = [...line.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).at(-1);
    const range = document.createRange();
    range.selectNodeContents(time);
    return { text: line.textContent, senderRight: sender.getBoundingClientRect().right,
      timeLeft: range.getBoundingClientRect().left, time: time.textContent };`);

test("direction marks stay in their text, and a 1 MB message is cut with a note, in both themes", T, async () => {
  const home = makeHome();
  const env = { FAKE_BRIDGE_DIR: bridgeOf(home).dir };
  const app = await startApp({ home, binary: FAKES_BIN, env });
  try {
    const { driver } = app;
    await watchFirstChat(driver, "Harbour watch");
    await (await findX(driver, "//button[normalize-space()='Start live monitor']", "the Start button", 30000)).click();
    await waitFor(async () => (await driver.findElements(By.css(".tg-card"))).length === 2, { what: "two live messages", timeoutMs: 60000 });

    const big = await driver.executeScript("return document.querySelector(\"[data-event-id='big'] .tg-card-text\").textContent");
    assert.ok(big.length <= 65536, `the message is cut (${big.length})`);
    assert.ok(big.startsWith("how old are you? Long evidence line."));
    assert.ok(big.endsWith(`…\n\n${CUT_NOTE}`), "the cut is noted on a line of its own");
    const line = await senderLine(driver, "spoof");
    // The override is shown as an embedding: nothing in the name is turned around either.
    assert.ok(line.text.startsWith("Rui \u202B · "), line.text);
    // Drawn left to right: the override in the name does not turn the time around it.
    assert.ok(line.timeLeft >= line.senderRight - 1, JSON.stringify(line));
    const isolated = await driver.executeScript(
      "return [...document.querySelectorAll(\"[data-event-id='spoof'] bdi\")].map((b) => getComputedStyle(b).unicodeBidi)");
    assert.deepEqual(isolated, ["isolate", "isolate", "isolate"]);

    // The stored case holds the bounded text too.
    await waitFor(async () => {
      const event = (await storedCases(driver)).flatMap((s) => s.monitorStreams?.telegram ?? []).find((e) => e.id === "big");
      return event && event.text.length <= 65536 && event.text.endsWith(CUT_NOTE);
    }, { what: "the saved, bounded message", timeoutMs: 20000 });

    for (const theme of ["drovant", "monaco"]) {
      if (theme !== "drovant") await paletteTheme(driver, theme);
      await driver.executeScript("document.querySelector(\"[data-event-id='spoof']\").scrollIntoView({ block: 'start' })");
      await app.screenshot(`telegram-bidi-${theme}`);
      await driver.executeScript("document.querySelector(\"[data-event-id='big']\").scrollIntoView({ block: 'end' })");
      await app.screenshot(`telegram-cut-message-${theme}`);
    }
  } finally {
    await app.quit();
  }
});

test("a message whose line is past the monitor's limit is counted in the drop line", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), {
    signedIn: true,
    chats: [{ id: "-1001", title: "Harbour", username: null, kind: "channel" }],
  });
  const message = (id, text) => ({ event: "message", id, chatId: "-1001", chatTitle: "Harbour", senderName: "Bea", text });
  // The bridge writes JSON as ASCII: 980,000 Cyrillic letters become a line of almost 6 MB.
  const escaped = JSON.stringify(message("huge", "\u0436".repeat(980_000)))
    .replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
  const lines = [JSON.stringify(message("before", "first")), escaped, JSON.stringify(message("after", "last"))];
  fs.writeFileSync(path.join(bridge.dir, "monitor.out"), lines.join("\n") + "\n");
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  try {
    const { driver } = app;
    await watchFirstChat(driver, "Harbour watch");
    await (await findX(driver, "//button[normalize-space()='Start live monitor']", "the Start button", 30000)).click();
    await waitFor(async () => (await driver.findElements(By.css(".tg-card"))).length === 2, { what: "two live messages", timeoutMs: 60000 });
    const notice = await waitFor(() => textOf(driver, ".tg-drop-notice"), { what: "the drop line" });
    assert.match(notice, /^1 message not kept here/);
    await driver.executeScript("document.querySelector('.tg-drop-notice').scrollIntoView({ block: 'end' })");
    await app.screenshot("telegram-overlong-line-counted");
  } finally {
    await app.quit();
  }
});
