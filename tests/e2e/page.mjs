// Helpers for driving the page as the analyst does: find, type, register and sign in, seed a case,
// and answer the native save dialog.
import { createRequire } from "node:module";
import { call, run, waitFor } from "./harness.mjs";

const require = createRequire(new URL("../../web/package.json", import.meta.url));
export const { By, Key } = require("selenium-webdriver");

export const analyst = { name: "Ana Ribeiro", email: "ana@example.org", passcode: "correct horse 1" };

export async function find(driver, css, what = css, timeoutMs = 20000) {
  return waitFor(async () => (await driver.findElements(By.css(css)))[0], { what, timeoutMs });
}

export async function findX(driver, xpath, what = xpath, timeoutMs = 20000) {
  return waitFor(async () => (await driver.findElements(By.xpath(xpath)))[0], { what, timeoutMs });
}

export async function typeInto(driver, css, text) {
  const field = await find(driver, css);
  await field.clear();
  await field.sendKeys(text);
}

/** Registers the analyst on the sign-in screen and waits for the workspace. */
export async function register(driver) {
  await find(driver, ".auth-panel", "the sign-in screen");
  await driver.findElement(By.xpath("//button[@role='tab'][normalize-space()='Register']")).click();
  await typeInto(driver, "#auth-name", analyst.name);
  await typeInto(driver, "#auth-email", analyst.email);
  await typeInto(driver, "#auth-passcode", analyst.passcode);
  await typeInto(driver, "#auth-confirm", analyst.passcode);
  await driver.findElement(By.css(".auth-panel button[type=submit]")).click();
  await find(driver, ".app-shell", "the workspace after registering");
}

export async function signIn(driver) {
  await find(driver, ".auth-panel", "the sign-in screen");
  await typeInto(driver, "#auth-email", analyst.email);
  await typeInto(driver, "#auth-passcode", analyst.passcode);
  await driver.findElement(By.css(".auth-panel button[type=submit]")).click();
  await find(driver, ".app-shell", "the workspace after signing in");
}

/**
 * A case as an older page left it in local storage, with `flagged` Telegram messages that carry
 * risk signals (newest first), a few mapped Telegram nodes and one monitored chat. The page hands
 * it to the secure store at sign-in.
 */
export function caseFixture({ id, title, flagged }) {
  const at = (i) => new Date(Date.UTC(2026, 11, 14, 10, 0, 0) + (flagged - i) * 60000).toISOString();
  const telegram = Array.from({ length: flagged }, (_, i) => ({
    id: `${id}-m${i}`,
    platform: "telegram",
    chatId: i % 3 === 0 ? "c2" : "c1",
    chatTitle: i % 3 === 0 ? "Канал 🙂 Porto" : "Harbour chat",
    senderId: `s${i % 7}`,
    senderName: `Sender ${i % 7}`,
    text: `Message ${i}: how old are you? this stays just us, send pic`,
    observedAt: at(i),
    signals: [],
    graphNodeId: null,
  }));
  const nodes = telegram.slice(0, Math.min(flagged, 5)).map((m, i) => ({
    id: `tg-${m.id}`,
    type: "telegram",
    position: { x: 180 + 40 * i, y: 120 + 60 * i },
    data: {
      label: m.senderName,
      platform: "telegram",
      chatTitle: m.chatTitle,
      chatId: m.chatId,
      senderId: m.senderId,
      senderName: m.senderName,
      snippet: m.text.slice(0, 120),
      fullText: m.text,
      signalTags: ["Age probing", "Isolation language"],
      signals: 2,
      risk: "high",
      observedAt: m.observedAt,
      streamEventId: m.id,
      isNew: true,
    },
  }));
  return {
    id,
    title,
    caseName: title,
    createdAt: "2026-12-14T09:00:00.000Z",
    updatedAt: "2026-12-14T09:00:00.000Z",
    scanLoaded: flagged > 0,
    nodes,
    monitorStreams: { telegram, discord: [], openweb: [] },
    telegram: {
      authorized: false,
      username: null,
      monitoringActive: false,
      monitoredChats: [{ id: "c1", title: "Harbour chat", username: null, platform: "telegram" }],
    },
  };
}

/** Leaves cases in local storage the way an older page did, for the sign-in to hand over. */
export async function seedCases(driver, cases, activeId) {
  await driver.executeScript(
    `localStorage.setItem("lumivane-sessions", arguments[0]);
     localStorage.setItem("lumivane-active-session", arguments[1]);`,
    JSON.stringify(Object.fromEntries(cases.map((c) => [c.id, c]))),
    activeId,
  );
}

/** Waits for the native save dialog and focuses it. */
export async function focusSaveDialog() {
  const { stdout } = await run("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Save File$"], { timeout: 30000 });
  const dialog = stdout.trim().split("\n")[0];
  await run("xdotool", ["windowfocus", "--sync", dialog]);
  return dialog;
}

export async function chooseInSaveDialog(file) {
  await focusSaveDialog();
  await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
  await run("xdotool", ["type", "--delay", "5", file]);
  await run("xdotool", ["key", "Return"]);
}

export async function cancelSaveDialog() {
  await focusSaveDialog();
  await run("xdotool", ["key", "Escape"]);
}

/** Switches the theme through the settings dialog's appearance tab and closes the dialog. */
export async function chooseTheme(driver, name) {
  await driver.findElement(By.xpath("//aside//button[@aria-label='Settings']")).click();
  await (await findX(driver, "//div[@role='dialog']//button[@role='tab'][normalize-space()='Appearance']")).click();
  await (await findX(driver, `//button[@role='radio'][.//span[normalize-space()='${name}']]`)).click();
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => (await driver.findElements(By.css("[data-testid='settings-backdrop']"))).length === 0, {
    what: "the settings dialog to close",
  });
}

/** Switches the theme through the command palette: typed, highlighted, chosen, the palette closed. */
export async function paletteTheme(driver, name) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
  const input = await find(driver, ".command-palette-input", "the command palette");
  await input.sendKeys(name);
  const wanted = new RegExp(name, "i");
  await waitFor(async () => {
    const selected = await driver.findElements(By.css(".command-palette-item[data-selected='true']"));
    return selected.length === 1 && wanted.test(await selected[0].getAttribute("textContent"));
  }, { what: `the ${name} theme highlighted` });
  await input.sendKeys(Key.ENTER);
  await waitFor(async () => (await driver.findElements(By.css(".command-palette-shell"))).length === 0, { what: "the palette to close" });
}

/** With the stand-in bridge: Telegram credentials stored, the analyst registered, and a new case
 *  open on the Telegram tab with the bridge's first chat watched. */
export async function watchFirstChat(driver, caseName) {
  const saved = await call(driver, "save_integration_config", {
    config: { hermesGatewayUrl: "", hermesApiKey: "", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "12345", telegramApiHash: "abcdef" },
  });
  if (!saved.ok) throw new Error(`save_integration_config: ${saved.error}`);
  await register(driver);
  await typeInto(driver, "#welcome-name", caseName);
  await driver.findElement(By.css("#welcome-name")).sendKeys(Key.ENTER);
  await find(driver, ".lv-session-card-active", "the new case");
  await (await findX(driver, "//button[contains(@class,'lv-nav-tab')][normalize-space()='Telegram']", "the Telegram tab")).click();
  await (await findX(driver, "//button[contains(@class,'tg-dialog')]", "the dialog list", 30000)).click();
  await find(driver, ".tg-chip", "the watched chip");
}
