// Helpers for driving the investigation canvas in the real window: an analyst with stored cases,
// a count of the page's vault saves, and the widget's nodes, handles and edges.
import { createRequire } from "node:module";
import { call, sleep, startApp, waitFor } from "./harness.mjs";

const require = createRequire(new URL("../../web/package.json", import.meta.url));
export const { By, Key, Origin } = require("selenium-webdriver");

const analyst = { name: "Canvas Analyst", email: "canvas@example.org", passcode: "correct horse 1" };

export async function find(driver, css, what = css, timeoutMs) {
  return waitFor(async () => (await driver.findElements(By.css(css)))[0], { what, timeoutMs });
}

async function typeInto(driver, css, text) {
  const field = await find(driver, css);
  await field.clear();
  await field.sendKeys(text);
}

/** Registers the analyst in a fresh home and opens a first case, so that the vault is unlocked. */
export async function registerWithCase(app) {
  const { driver } = app;
  await find(driver, ".auth-panel", "the sign-in screen");
  await driver.findElement(By.xpath("//button[@role='tab'][normalize-space()='Register']")).click();
  await typeInto(driver, "#auth-name", analyst.name);
  await typeInto(driver, "#auth-email", analyst.email);
  await typeInto(driver, "#auth-passcode", analyst.passcode);
  await typeInto(driver, "#auth-confirm", analyst.passcode);
  await driver.findElement(By.css(".auth-panel button[type=submit]")).click();
  await find(driver, ".app-shell", "the workspace after registering");
  await typeInto(driver, "#welcome-name", "Scratch");
  await driver.findElement(By.css("#welcome-name")).sendKeys(Key.ENTER);
  await find(driver, ".lv-session-card-active", "the first case");
  await sleep(800);
}

export async function signIn(app) {
  const { driver } = app;
  await find(driver, ".auth-panel", "the sign-in screen");
  await typeInto(driver, "#auth-email", analyst.email);
  await typeInto(driver, "#auth-passcode", analyst.passcode);
  await driver.findElement(By.css(".auth-panel button[type=submit]")).click();
  await find(driver, ".app-shell", "the workspace after signing in");
}

/** Replaces the stored workspace and the display settings; the page reads both at its next sign-in. */
export async function storeWorkspace(driver, sessions, activeSessionId, settings) {
  const saved = await call(driver, "secure_vault_save", { payload: JSON.stringify({ sessions, activeSessionId }) });
  if (!saved.ok) throw new Error(`secure_vault_save: ${saved.error}`);
  await setSettings(driver, settings);
}

/** A fresh home whose analyst is registered and whose vault holds these cases; the app is closed. */
export async function homeWithStoredCases(sessions, activeSessionId, settings) {
  const app = await startApp();
  try {
    await registerWithCase(app);
    await storeWorkspace(app.driver, sessions, activeSessionId, settings);
  } finally {
    await app.quit();
  }
  return app.home;
}

export async function setSettings(driver, settings) {
  await driver.executeScript(
    "localStorage.setItem('lumivane-settings', JSON.stringify(arguments[0]))",
    { theme: "drovant", language: "en", graphStyle: "halo", sidebarCollapsed: false, ...settings },
  );
}

export async function loadCase(driver, id) {
  const loaded = await call(driver, "secure_vault_load");
  if (!loaded.ok) throw new Error(`secure_vault_load: ${loaded.error}`);
  const value = typeof loaded.value === "string" ? JSON.parse(loaded.value) : loaded.value;
  return value?.sessions?.[id] ?? null;
}

/** Counts the page's vault saves from now on (the bridge reads the handler at every call). */
export async function countSaves(driver) {
  await driver.executeScript(`
    const handler = window.webkit.messageHandlers.lumivane;
    // Held from the window: a wrapper that is collected loses the counting function set on it.
    window.__canvasHandler = handler;
    window.__canvasSaves = 0;
    if (!window.__canvasCounting) {
      window.__canvasCounting = true;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        try {
          if (JSON.parse(message).cmd === "secure_vault_save") {
            window.__canvasSaves += 1;
            (window.__canvasSaveTimes ??= []).push(Math.round(performance.now()));
          }
        } catch {}
        return post(message);
      };
    }`);
  return async () => driver.executeScript("return window.__canvasSaves");
}

export const nodeCss = (id) => `.react-flow__node[data-id="${id}"]`;

export async function nodeCount(driver) {
  return driver.executeScript("return document.querySelectorAll('.react-flow__node').length");
}

/** How many nodes the minimap draws (it draws a node only once the widget knows its size). */
export async function minimapNodeCount(driver) {
  return driver.executeScript("return document.querySelectorAll('.react-flow__minimap-node').length");
}

export async function edgeIds(driver) {
  return driver.executeScript("return [...document.querySelectorAll('.react-flow__edge')].map((e) => e.getAttribute('data-id'))");
}

/** Clicks an element by pointer, which also reaches invisible handles. */
export async function pointerClick(driver, element) {
  await driver.actions().move({ origin: element }).press().release().perform();
}

export async function openCaseCard(driver, title) {
  const card = await waitFor(
    async () => (await driver.findElements(By.xpath(`//div[contains(@class,'lv-session-card')][.//span[text()='${title}']]`)))[0],
    { what: `the card of ${title}` },
  );
  await card.click();
  await find(driver, ".lv-session-card-active", "the case opened");
}

export { call, sleep, startApp, waitFor };
export { paletteTheme } from "./page.mjs";
