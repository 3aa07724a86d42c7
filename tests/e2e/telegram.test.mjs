// The Telegram tab in the real window over the stand-in bridge: connect, watch a chat, start the
// live monitor, see messages as cards with their signal tags, put one on the graph, stop; after a
// restart and a sign-in the stream is as it was. Texts holding markup stay text.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { FAKES_BIN, call, makeHome, startApp, waitFor } from "./harness.mjs";
import { By, Key, createFirstCase, find, findX, openTab, paletteTheme, register, signIn, storedCases, watchFirstChat } from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 240000 };
const HOSTILE = "<img src=x onerror=\"document.title='pwned'\"> quantos anos?";

const CHAT = { id: "-1001", title: "Harbour <b>chat</b>", username: null, kind: "channel" };

/** The stand-in bridge: signed in, one chat with one old message, two live ones. */
const bridgeOf = (home, options = {}) => fakeBridge(path.join(home, "fake-bridge"), {
  signedIn: true,
  chats: [CHAT],
  history: [{ id: "h1", chatId: "-1001", chatTitle: CHAT.title, senderName: "Old", text: "hello from history", observedAt: "2026-01-01T08:00:00.000Z" }],
  live: [
    { id: "m1", chatId: "-1001", chatTitle: CHAT.title, senderId: "u1", senderName: "<i>Rui</i>", text: HOSTILE, observedAt: "2026-01-01T09:00:00.000Z" },
    { id: "m2", chatId: "-1001", chatTitle: CHAT.title, senderId: "u2", senderName: "Bea", text: "manda foto e apaga depois, t.me/x", observedAt: "2026-01-01T09:01:00.000Z" },
  ],
  ...options,
});

const cardTexts = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.tg-card')].map((c) => ({
    id: c.dataset.eventId, text: c.querySelector('.tg-card-text').textContent,
    tags: [...c.querySelectorAll('.tg-tag')].map((t) => t.textContent),
    onGraph: !!c.querySelector('.tg-on-graph'), markup: c.querySelectorAll('img, b, i, script').length }))`);

test("connect, watch, monitor, map a message, stop; all there again after a restart", T, async () => {
  const home = makeHome();
  const bridge = bridgeOf(home);
  const env = { FAKE_BRIDGE_DIR: bridge.dir };
  let app = await startApp({ home, binary: FAKES_BIN, env });
  try {
    const saved = await call(app.driver, "save_integration_config", {
      config: { hermesGatewayUrl: "", hermesApiKey: "", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "12345", telegramApiHash: "abcdef" },
    });
    assert.deepEqual(saved, { ok: true, value: null });
    await register(app.driver);
    await createFirstCase(app.driver, "Harbour watch");
  } finally {
    await app.quit();
  }

  // The stored configuration is read at page start.
  app = await startApp({ home, binary: FAKES_BIN, env });
  try {
    const { driver } = app;
    await signIn(driver);
    await openTab(driver, "Telegram");
    const dialog = await findX(driver, "//button[contains(@class,'tg-dialog')]", "the dialog list", 30000);
    assert.equal(await driver.executeScript("return arguments[0].textContent", dialog), "Harbour <b>chat</b>channel");
    assert.equal(await driver.executeScript("return document.querySelector('.tg-connected-as').textContent"), "Connected as @ana_tg");
    await dialog.click();
    await waitFor(async () => (await cardTexts(driver)).length === 1, { what: "the history message" });
    await find(driver, ".tg-chip", "the watched chip");

    await (await findX(driver, "//button[normalize-space()='Start live monitor']")).click();
    await findX(driver, "//button[normalize-space()='Stop monitor']", "the Stop button");
    const cards = await waitFor(async () => {
      const c = await cardTexts(driver);
      return c.length === 3 && c;
    }, { what: "two live messages", timeoutMs: 30000 });
    assert.deepEqual(cards.map((c) => c.id), ["m2", "m1", "h1"]);
    assert.equal(cards[1].text, HOSTILE);
    assert.deepEqual(cards[1].tags, ["Age probing"]);
    assert.deepEqual(cards[0].tags, ["Explicit content request", "Evidence destruction", "Off-platform migration"]);
    assert.ok(cards.every((c) => c.markup === 0), "no markup from Telegram is rendered");
    assert.notEqual(await driver.getTitle(), "pwned");
    const sender = await driver.executeScript("return document.querySelector(\"[data-event-id='m1'] p.text-\\\\[11px\\\\]\").textContent");
    assert.match(sender, /^<i>Rui<\/i> · /);

    const calls = bridge.calls();
    const monitor = calls.find((c) => c.argv[0] === "monitor");
    assert.deepEqual(monitor.argv, ["monitor", "--chat-ids", "-1001"]);
    assert.equal(monitor.apiId, "12345");

    await (await driver.findElement(By.css("[data-event-id='m2'] button"))).click();
    await find(driver, "[data-event-id='m2'] .tg-on-graph", "On graph for the mapped message");
    await app.screenshot("telegram-monitor-drovant");

    await (await findX(driver, "//button[normalize-space()='Stop monitor']")).click();
    await findX(driver, "//button[normalize-space()='Start live monitor']", "the Start button again");
    // Quitting runs no page code: wait until the secure store holds the stream.
    await waitFor(async () => {
      const cases = await storedCases(driver);
      return cases.some((s) => s.monitorStreams?.telegram?.length === 3 && s.nodes?.some((n) => n.id === "tg-m2") &&
        s.telegram?.monitoringActive === false);
    }, { what: "the saved stream", timeoutMs: 20000 });
  } finally {
    await app.quit();
  }

  app = await startApp({ home, binary: FAKES_BIN, env });
  try {
    const { driver } = app;
    await signIn(driver);
    await openTab(driver, "Telegram");
    const cards = await waitFor(async () => {
      const c = await cardTexts(driver);
      return c.length === 3 && c;
    }, { what: "the stream after a restart", timeoutMs: 30000 });
    assert.deepEqual(cards.map((c) => [c.id, c.onGraph]), [["m2", true], ["m1", false], ["h1", false]]);
    await paletteTheme(driver, "monaco");
    await app.screenshot("telegram-after-restart-monaco");
  } finally {
    await app.quit();
  }
});

test("a burst's stream is drawn near the view, and Tab walks its cards one after another", T, async () => {
  const home = makeHome();
  const bridge = bridgeOf(home, { live: [] });
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir, FAKE_MONITOR_BURST: "60" } });
  try {
    const { driver } = app;
    await watchFirstChat(driver, "Burst");
    await (await findX(driver, "//button[normalize-space()='Start live monitor']")).click();
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.tg-count')?.textContent")) === "61 messages",
      { what: "the burst and the history message", timeoutMs: 30000 });
    const drawn = await waitFor(async () => {
      const c = await cardTexts(driver);
      return c[0]?.id === "burst-59" && c;
    }, { what: "the newest card" });
    assert.ok(drawn.length < 40, `only the cards near the view are drawn (${drawn.length})`);

    await driver.executeScript("document.querySelector(\"[data-event-id='burst-59'] button\").focus()");
    const walked = [];
    for (let i = 0; i < 30; i++) {
      await driver.actions().sendKeys(Key.TAB).perform();
      walked.push(await driver.executeScript("return document.activeElement?.closest('.tg-card')?.dataset.eventId ?? null"));
    }
    assert.deepEqual(walked, Array.from({ length: 30 }, (_, i) => `burst-${58 - i}`));
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    assert.equal(await driver.executeScript("return document.activeElement?.closest('.tg-card')?.dataset.eventId"), "burst-30");
    // The stand-in monitor runs until stopped; a quit alone would leave it behind.
    await (await findX(driver, "//button[normalize-space()='Stop monitor']")).click();
    await findX(driver, "//button[normalize-space()='Start live monitor']", "the Start button again");
  } finally {
    await app.quit();
  }
});
