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

/**
 * The keyboard focus ring of the focused node and the selection mark of the node `id`, with the
 * WCAG contrast of the ring's colour against the node's own background and the canvas's. The ring
 * is read where each style draws it: on the review-desk node, on the halo node's circle; its width
 * is the one on screen, at the graph's zoom.
 */
export async function focusRing(driver, id) {
  return driver.executeScript(`
    const node = document.querySelector('.react-flow__node[data-id="' + arguments[0] + '"]');
    const halo = node.closest(".halo-flow") !== null;
    const ringed = halo ? node.querySelector(".halo-orbit-circle") : node;
    const card = halo ? ringed : node.querySelector(".graph-card");
    const canvasBg = getComputedStyle(node.closest(".react-flow")).backgroundColor;
    const cardBg = getComputedStyle(card).backgroundColor;
    // Colours as painted: any CSS colour (color-mix, oklch, alpha) laid over what lies beneath it.
    const ctx = Object.assign(document.createElement("canvas"), { width: 1, height: 1 }).getContext("2d", { willReadFrequently: true });
    const paint = (...layers) => {
      ctx.clearRect(0, 0, 1, 1);
      for (const colour of ["#fff", ...layers]) {
        ctx.fillStyle = "#010203";
        ctx.fillStyle = colour;
        if (ctx.fillStyle === "#010203") throw new Error("colour not understood: " + colour);
        ctx.fillRect(0, 0, 1, 1);
      }
      return [...ctx.getImageData(0, 0, 1, 1).data].slice(0, 3);
    };
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    const s = getComputedStyle(ringed);
    // The nodes are drawn at the graph's zoom: what the analyst sees is the width times that.
    const zoom = new DOMMatrixReadOnly(getComputedStyle(node.closest(".react-flow__viewport")).transform).a;
    const ring = { style: s.outlineStyle, width: parseFloat(s.outlineWidth) * zoom, zoom, offset: parseFloat(s.outlineOffset), colour: s.outlineColor };
    const ringOnCanvas = paint(canvasBg, ring.colour);
    const ringOnCard = paint(canvasBg, cardBg, ring.colour);
    // The selection mark: the review-desk card's outline, the halo circle's border and halo.
    const m = getComputedStyle(card);
    const mark = halo
      ? { colour: m.borderTopColor, reach: parseFloat((/(\\d+(\\.\\d+)?)px\\)?$/.exec(m.boxShadow) ?? [0, 0])[1]) }
      : { colour: m.outlineColor, reach: m.outlineStyle === "none" ? 0 : parseFloat(m.outlineOffset) + parseFloat(m.outlineWidth) };
    return {
      focused: document.activeElement === node, selected: node.classList.contains("selected"), ...ring,
      againstCard: contrast(ringOnCard, paint(canvasBg, cardBg)), againstCanvas: contrast(ringOnCanvas, paint(canvasBg)),
      mark: { ...mark, againstRing: contrast(paint(canvasBg, mark.colour), ringOnCanvas) },
    };`, id);
}

/**
 * Every label on the canvas that is cut short (an ellipsis in effect), with its whole text as shown
 * and its tooltip.
 */
export async function cutLabels(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll(".react-flow__node *")]
      .filter((el) => getComputedStyle(el).textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth)
      .map((el) => ({ node: el.closest(".react-flow__node").getAttribute("data-id"), text: el.textContent, title: el.getAttribute("title") }));`);
}
