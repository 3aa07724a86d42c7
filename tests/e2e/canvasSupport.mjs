// Helpers for driving the investigation canvas in the real window: an analyst with stored cases,
// a count of the page's vault saves, and the widget's nodes, handles and edges.
import { call, startApp } from "./harness.mjs";
import { createFirstCase, localStorageWritten, register, storedCases, waitForStoredCase } from "./page.mjs";

/** Registers the analyst in a fresh home and opens a first case, so that the vault is unlocked. */
export async function registerWithCase(app) {
  await register(app.driver);
  await createFirstCase(app.driver, "Scratch");
  // The page's save of the new case is done before a test replaces the stored workspace.
  await waitForStoredCase(app.driver, (c) => c.title === "Scratch", "the first case stored");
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
    await localStorageWritten(app.driver, app.home);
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

/** The stored case `id` (for checks only), or null. */
export async function loadCase(driver, id) {
  return (await storedCases(driver)).find((c) => c.id === id) ?? null;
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
