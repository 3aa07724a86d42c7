// Helpers for driving the investigation canvas in the real window: an analyst with stored cases,
// a count of the page's vault saves, and the widget's nodes, handles and edges.
import { execFileSync } from "node:child_process";
import { call, startApp } from "./harness.mjs";
import { createFirstCase, localStorageWritten, register, storedCases, viewStill, waitForStoredCase } from "./page.mjs";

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

/** The RGB pixels of a PNG, read through ImageMagick: `at(x, y)` gives [r, g, b]. */
function readPixels(file) {
  const [width, height] = execFileSync("identify", ["-format", "%w %h", file], { encoding: "utf8" }).trim().split(" ").map(Number);
  const data = execFileSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 * 1024 * 1024 });
  return { width, height, at: (x, y) => [...data.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

const luminance = (rgb) => {
  const [r, g, b] = rgb.map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

// How far from the line, in pixels on screen, the ring is looked for.
const RING_REACH = 16;

/**
 * The focus mark of the focused edge as the analyst sees it: the window captured with the edge
 * focused and again with the focus taken away, compared across the line (beyond the line itself)
 * at points between a sixth and a third of the way from either end, passing over points where a
 * node, a label or the widget's panels lie nearby. On each side of the line the outermost band of
 * changed pixels is the ring: its width on screen (each pixel counted by how far it changed, the
 * row or column crossing the band at a slant brought back to the band's own width) and its
 * contrast against the canvas under it. `name` names the captures. The edge loses the focus.
 */
export async function edgeRing(app, name) {
  const { driver } = app;
  const seen = await driver.executeScript(`
    const edge = document.activeElement;
    if (!edge?.classList.contains("react-flow__edge")) return null;
    const line = edge.querySelector(".react-flow__edge-path");
    const length = line.getTotalLength();
    // The edges' drawing lies in the graph's zoomed viewport: a point of it is on screen at the
    // drawing's corner plus the point times the zoom (checked against the line's own box).
    const zoom = new DOMMatrixReadOnly(getComputedStyle(edge.closest(".react-flow__viewport")).transform).a;
    const corner = line.ownerSVGElement.getBoundingClientRect();
    const toClient = (p) => ({ x: corner.left + p.x * zoom, y: corner.top + p.y * zoom });
    const box = line.getBBox();
    const [from, to, drawn] = [toClient(box), toClient({ x: box.x + box.width, y: box.y + box.height }), line.getBoundingClientRect()];
    if (Math.max(Math.abs(from.x - drawn.left), Math.abs(from.y - drawn.top), Math.abs(to.x - drawn.right), Math.abs(to.y - drawn.bottom)) > 2) {
      throw new Error("the edge's place on screen is not understood: " + JSON.stringify({ from, to, drawn }));
    }
    const at = (d) => toClient(line.getPointAtLength(d));
    const covered = (x, y) => document.elementsFromPoint(x, y).some((el) => el.closest(".react-flow__node, .signal-edge-label, .react-flow__panel"));
    const points = [];
    for (const f of [0.15, 0.2, 0.25, 0.3, 0.35, 0.65, 0.7, 0.75, 0.8, 0.85]) {
      const [a, c, b] = [at(length * f - 2), at(length * f), at(length * f + 2)];
      const t = Math.hypot(b.x - a.x, b.y - a.y);
      const point = { x: c.x, y: c.y, nx: -(b.y - a.y) / t, ny: (b.x - a.x) / t };
      let clear = true;
      for (let d = -REACH; d <= REACH && clear; d += 2) clear = !covered(point.x + point.nx * d, point.y + point.ny * d);
      if (clear) points.push(point);
    }
    // The line and its glow (2 units past it on each side) move when dashed: the ring lies beyond.
    const lineReach = (parseFloat(getComputedStyle(line).strokeWidth) / 2 + 2) * zoom;
    return { id: edge.getAttribute("data-id"), name: edge.getAttribute("aria-label"), zoom, scale: devicePixelRatio, lineReach, points };`.replaceAll("REACH", String(RING_REACH)));
  if (seen === null) throw new Error("no edge has the focus");
  await viewStill(driver);
  const focused = readPixels(await app.screenshot(`${name}-focused`));
  await driver.executeScript("document.activeElement.blur()");
  await viewStill(driver);
  const plain = readPixels(await app.screenshot(`${name}-unfocused`));
  const sides = [];
  for (const p of seen.points) {
    const [x0, y0, nx, ny] = [p.x * seen.scale, p.y * seen.scale, p.nx, p.ny];
    // Across the line along the pixel row or column nearer its normal, one pixel at a time: a band
    // w wide crosses it over w / slant pixels.
    const across = Math.abs(nx) >= Math.abs(ny);
    const slant = across ? Math.abs(nx) : Math.abs(ny);
    for (const sign of [-1, 1]) {
      const profile = [];
      for (let k = Math.ceil(seen.lineReach * seen.scale); k <= RING_REACH * seen.scale; k++) {
        const x = Math.round(across ? x0 + sign * k : x0);
        const y = Math.round(across ? y0 : y0 + sign * k);
        if (x < 0 || y < 0 || x >= focused.width || y >= focused.height) break;
        profile.push({ ring: focused.at(x, y), under: plain.at(x, y), change: distance(focused.at(x, y), plain.at(x, y)) });
      }
      // The outermost run of changed pixels.
      let end = profile.length - 1;
      while (end >= 0 && profile[end].change < 24) end--;
      let start = end;
      while (start > 0 && profile[start - 1].change >= 24) start--;
      const band = end < 0 ? [] : profile.slice(start, end + 1);
      const peak = band.reduce((best, s) => (s.change > best.change ? s : best), { change: 0 });
      const covered = band.reduce((sum, s) => sum + Math.min(1, s.change / peak.change), 0);
      sides.push({
        at: [Math.round(x0), Math.round(y0)], side: sign,
        width: (covered * slant) / seen.scale,
        contrast: peak.change > 0 ? contrast(peak.ring, peak.under) : 1,
        colour: peak.ring ?? null,
      });
    }
  }
  return { id: seen.id, name: seen.name, zoom: seen.zoom, points: seen.points.length, sides };
}
