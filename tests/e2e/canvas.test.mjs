// The investigation canvas in the real window, in both graph styles: a stored case draws, drags
// snap and save once, connections by two clicks, deletion by Backspace, the node card and a node
// task, an edge drawn in the halo shown by the review desk, and an idle halo that saves nothing;
// a focused node's ring beside the selection, a focused edge's ring and name, and the tooltips of
// cut labels, in both themes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { call, sleep, startApp, waitFor } from "./harness.mjs";
import {
  By, Key, Origin, chooseTheme, click, closeSettings, find, findX, localStorageWritten, openCase, openSettings, paletteTheme, signIn, viewStill,
} from "./page.mjs";
import {
  countSaves, cutLabels, edgeIds, edgeRing, focusRing, homeWithStoredCases, loadCase, minimapNodeCount, nodeCount, nodeCss, pointerClick,
  setSettings,
} from "./canvasSupport.mjs";

const T = { timeout: 420000 };
const at = "2026-03-01T10:00:00.000Z";

function baseCase(id, title, patch) {
  return {
    id, title, caseName: title, workspaceName: "Drovant Review Desk", createdAt: at, updatedAt: at, pinned: false, archived: false,
    activeTool: "select", nodes: [], edges: [], selectedNodeId: null, intelHits: [], riskReview: null, briefData: null,
    scanLoaded: true, correlated: false, intelStripOpen: false, commandLog: [], watchlist: [], chatMessages: [],
    agentSource: null, scanTarget: "@harbour", scanContext: "", agentPresences: [], pendingOps: [], activePresenceId: null,
    hermesSessionId: null, telegram: { authorized: false, username: null, monitoringActive: false, monitoredChats: [] },
    monitorStreams: { telegram: [], discord: [], openweb: [] }, activeMonitorPlatform: "telegram", auditLog: [], ...patch,
  };
}

const tgData = (label, text, tags, extra = {}) => ({
  label, platform: "telegram", chatTitle: "Harbour chat", chatId: "-100", senderId: "s-" + label, senderName: label,
  snippet: text.slice(0, 120), fullText: text, signalTags: tags, signals: tags.length,
  risk: tags.length >= 2 ? "high" : tags.length === 1 ? "medium" : "low", observedAt: at, streamEventId: "ev-" + label, isNew: true, ...extra,
});

// A busy case: every card kind, every relation kind, labels, a watched new message, a presence, and
// records of bad shapes that must draw as plain nodes or be left out.
const busy = baseCase("case-busy", "Harbour ring", {
  nodes: [
    { id: "acc-main", type: "account", position: { x: 96, y: 64 }, data: { label: "@harbour_kid", platform: "instagram", risk: "medium", signals: 4, isPrimary: true } },
    { id: "acc-low", type: "account", position: { x: 400, y: 64 }, data: { label: "@quiet_one", platform: "tiktok", risk: "low", signals: 1 } },
    { id: "kw", type: "keyword", position: { x: 96, y: 272 }, data: { label: "Secrecy", keywords: ["just us", "delete after", "segredo nosso"], count: 9 } },
    { id: "plat", type: "platform", position: { x: 400, y: 272 }, data: { label: "Telegram invite", link: "https://t.me/+abcdefghijklmnop", migration: true } },
    { id: "tg-a", type: "telegram", position: { x: 704, y: 64 }, data: tgData("Marco", "manda foto, just us. join https://t.me/hideout)", ["Explicit content request", "Isolation language", "Off-platform migration"]) },
    { id: "tg-b", type: "telegram", position: { x: 704, y: 272 }, data: tgData("Lia", "quantos anos você tem?", ["Age probing"], { isNew: false }) },
    { id: "tg-c", type: "telegram", position: { x: 704, y: 448 }, data: tgData("Rui", "ok see you", []) },
    { id: "odd", type: "constructor", position: { x: 400, y: 448 }, data: { label: { nested: true } } },
    { id: "nan", type: "group", position: { x: null, y: "7" }, data: null },
  ],
  edges: [
    { id: "e-obs", source: "acc-main", target: "kw", type: "signal", label: "observed" },
    { id: "e-corr", source: "acc-main", target: "acc-low", type: "signal", data: { relationType: "correlated" }, label: "correlated" },
    { id: "e-mig", source: "kw", target: "plat", type: "signal", animated: true, data: { relationType: "migration" } },
    { id: "e-cross", source: "acc-low", target: "tg-a", type: "signal", data: { relationType: "cross-platform" } },
    { id: "e-pend", source: "plat", target: "tg-b", type: "signal", data: { relationType: "pending" }, label: { bad: 1 } },
    { id: "e-tg", source: "tg-a", target: "tg-b", type: "signal", data: { relationType: "correlated" }, style: { stroke: "url(https://example.invalid/x)" } },
    { id: "e-ghost", source: "tg-a", target: "nowhere", type: "signal" },
  ],
  watchlist: ["hideout"],
  agentPresences: [
    { id: "pres-1", agent: "nemotron", status: "acting", stage: "Extracting signals", detail: "Classifying", position: { x: 0, y: 0 }, relatedNodeIds: ["acc-main"], startedAt: at },
  ],
  riskReview: { score: 78, confidence: "high", groomingIndicators: ["Isolation language", "Age probing", "Off-platform migration", "Explicit request", "Extra"] },
  chatMessages: [{ id: "m1", role: "assistant", content: "<b>not markup</b>", timestamp: at }],
});

const flagged = (id, signals) => ({
  id, platform: "telegram", chatId: "-200", chatTitle: "Stream room", senderId: null, senderName: "Sender " + id,
  text: "flagged " + id, observedAt: at, signals, graphNodeId: null,
});
const stream = baseCase("case-stream", "Stream only", {
  nodes: [{ id: "acc-s", type: "account", position: { x: 0, y: 0 }, data: { label: "@s", platform: "x", risk: "low", signals: 0 } }],
  monitorStreams: { telegram: [flagged("f1", ["Age probing"]), flagged("f2", []), flagged("f3", ["Isolation language"])], discord: [], openweb: [] },
});

const selectedOf = async (driver, id) => (await loadCase(driver, id))?.selectedNodeId ?? null;

const focusedNode = (driver) =>
  driver.executeScript("const el = document.activeElement; return el?.classList.contains('react-flow__node') ? el.getAttribute('data-id') : null");

/** Tabs from the toolbar's last button into the graph, as a keyboard user does; the node reached. */
async function tabToNode(driver) {
  await driver.executeScript("document.querySelector('.canvas-tool:last-child').focus()");
  const path = [];
  for (let i = 0; i < 20 && !(await focusedNode(driver)); i++) {
    await driver.actions().sendKeys(Key.TAB).perform();
    path.push(await driver.executeScript("const el = document.activeElement; return `${el?.tagName}.${el?.className?.baseVal ?? el?.className}`"));
  }
  const id = await focusedNode(driver);
  assert.ok(id, `Tab reaches a node (went through ${path.join(" | ")})`);
  return id;
}

async function dragBy(driver, element, dx, dy, steps = 20) {
  let actions = driver.actions().move({ origin: element }).press();
  for (let i = 0; i < steps; i++) actions = actions.move({ origin: Origin.POINTER, x: Math.round(dx / steps), y: Math.round(dy / steps), duration: 15 });
  await actions.release().perform();
}

test("the canvas in both styles, driven in the real window", T, async () => {
  const home = await homeWithStoredCases({ [busy.id]: busy, [stream.id]: stream }, busy.id, { graphStyle: "drovant" });

  // ---- Review desk ----
  let app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(app.driver);
    await waitFor(async () => (await nodeCount(driver)) === 9, { what: "the stored case drawn in the review desk" });
    await find(driver, ".graph-style-drovant");
    await waitFor(async () => (await minimapNodeCount(driver)) === 9, { what: "every node of a case opened unmeasured in the minimap" });
    const edges = await edgeIds(driver);
    assert.deepEqual([...edges].sort(), ["e-corr", "e-cross", "e-mig", "e-obs", "e-pend", "e-tg"], "edges to missing nodes are left out");
    assert.equal(await driver.executeScript("return document.body.innerHTML.includes('example.invalid')"), false, "no url() style reaches the page");
    assert.equal((await driver.findElements(By.css(".node-agent-badge"))).length, 1);
    assert.equal((await driver.findElements(By.css(`${nodeCss("tg-a")} .graph-node-watch-ring`))).length, 1, "the watch ring shows on a new node");
    await viewStill(driver);
    await app.screenshot("canvas-drovant-light");

    // A drag lands on the 16-unit grid and saves once.
    const saves = await countSaves(driver);
    // Steps of about half a grid cell, so that the snapped position changes well within the save's
    // 300 ms debounce even when WebDriver paces the steps slowly.
    await dragBy(driver, await find(driver, nodeCss("acc-low")), 165, 97);
    const moved = await waitFor(async () => {
      const position = (await loadCase(driver, busy.id)).nodes.find((n) => n.id === "acc-low").position;
      return (position.x !== 400 || position.y !== 64) && position;
    }, { what: "the dragged position stored" });
    await sleep(1000); // a second save would come within its 300 ms debounce of the drag's last step
    assert.equal(await saves(), 1, "one 20-step drag saves once");
    assert.ok(moved.x % 16 === 0 && moved.y % 16 === 0 && (moved.x !== 400 || moved.y !== 64), `snapped: ${JSON.stringify(moved)}`);

    // Connect by clicking two handles.
    await pointerClick(driver, await find(driver, `${nodeCss("kw")} .react-flow__handle.source`));
    await pointerClick(driver, await find(driver, `${nodeCss("tg-c")} .react-flow__handle.target`));
    await waitFor(async () => (await edgeIds(driver)).includes("manual-kw-tg-c"), { what: "the edge made by two clicks" });

    // A click opens the node card; its backdrop closes it and the node stays selected, so the
    // toolbar's Correlate acts on it.
    await (await find(driver, `${nodeCss("tg-c")} .graph-card`)).click();
    await find(driver, ".node-detail-card", "the node card");
    await driver.actions().move({ x: 5, y: 5, origin: Origin.VIEWPORT }).click().perform();
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card closed by its backdrop" });
    await waitFor(async () => (await selectedOf(driver, busy.id)) === "tg-c", { what: "the selection kept" });
    await find(driver, `${nodeCss("tg-c")}.selected`, "the node still shown as selected");
    await (await find(driver, "button.canvas-tool[aria-label='Correlate']")).click();
    await waitFor(async () => (await edgeIds(driver)).includes("corr-tg-c-tg-a"), { what: "Correlate's edge from the selected Telegram node" });

    // Delete node by mouse: click, close the card with its close button, press the edit bar's button.
    await (await find(driver, `${nodeCss("acc-low")} .graph-card`)).click();
    await (await find(driver, ".node-detail-card .modal-card-close", "the node card's close button")).click();
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card closed by its button" });
    await (await find(driver, ".graph-edit-bar button:not([disabled])", "Delete node enabled")).click();
    await waitFor(async () => (await driver.findElements(By.css(nodeCss("acc-low")))).length === 0, { what: "the node deleted by Delete node" });
    await waitFor(async () => {
      const stored = await loadCase(driver, busy.id);
      return !stored.nodes.some((n) => n.id === "acc-low") && !stored.edges.some((e) => e.source === "acc-low" || e.target === "acc-low") && stored.selectedNodeId === null;
    }, { what: "the node, its edges and the selection gone from the store" });
    assert.deepEqual((await edgeIds(driver)).filter((id) => id === "e-corr" || id === "e-cross"), [], "its edges no longer drawn");

    // From the keyboard: Tab reaches a node, which shows the theme's focus ring; Enter and Space
    // open its card as a click does.
    const keyed = await tabToNode(driver);
    const ring = await driver.executeScript("const s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth, s.outlineColor, getComputedStyle(document.documentElement).getPropertyValue('--color-accent')]");
    assert.equal(ring[0], "solid", `a focused node draws a ring (${ring.join(" ")})`);
    await app.screenshot("canvas-drovant-node-focus");
    for (const key of [Key.ENTER, Key.SPACE]) {
      await driver.actions().sendKeys(key).perform();
      await find(driver, ".node-detail-card", "the card opened from the keyboard");
      await waitFor(async () => (await selectedOf(driver, busy.id)) === keyed, { what: "the focused node selected" });
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card closed by Escape" });
      await waitFor(async () => (await focusedNode(driver)) === keyed, { what: "focus back on the node" });
    }

    // The card takes focus and keeps it: focus sent to a field behind it comes back. Escape closes
    // it and keeps the selection.
    await (await find(driver, `${nodeCss("tg-c")} .graph-card`)).click();
    await find(driver, ".node-detail-card");
    const focusInCard = () => driver.executeScript("return document.querySelector('.node-detail-card')?.contains(document.activeElement) === true");
    await waitFor(focusInCard, { what: "focus inside the node card" });
    await driver.executeScript("document.querySelector('.scan-target-input').focus()");
    await waitFor(focusInCard, { what: "focus brought back into the node card" });
    await app.screenshot("canvas-drovant-node-card");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card closed by Escape" });
    await waitFor(async () => (await selectedOf(driver, busy.id)) === "tg-c", { what: "the selection kept after Escape" });
    // A click on the empty canvas clears it.
    const pane = await find(driver, ".signal-flow .react-flow__pane");
    const { width, height } = await pane.getRect();
    await driver.actions().move({ origin: pane, x: Math.round(width / 2) - 24, y: Math.round(-height / 2) + 24 }).click().perform();
    await waitFor(async () => (await selectedOf(driver, busy.id)) === null, { what: "a click on the empty canvas to clear the selection" });

    // A node selected while the analyst types in a field: its card opens and leaves the field its
    // focus, and Backspace edits the field, never the graph. Escape then closes the card.
    const field = await find(driver, ".scan-target-input");
    const target = await field.getAttribute("value");
    await field.click();
    await field.sendKeys(Key.END, "ab");
    await driver.executeScript("arguments[0].click()", await find(driver, `${nodeCss("tg-c")} .graph-card`));
    await find(driver, ".node-detail-card");
    assert.equal(await driver.executeScript("return document.activeElement?.classList.contains('scan-target-input') === true"), true, "the field keeps its focus");
    await driver.actions().sendKeys(Key.BACK_SPACE).perform();
    await waitFor(async () => (await field.getAttribute("value")) === `${target}a`, { what: "Backspace to edit the field" });
    await sleep(400); // a deletion would show within a frame or two
    assert.equal((await driver.findElements(By.css(nodeCss("tg-c")))).length, 1, "Backspace in a text field keeps the node");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card closed by Escape" });
    await field.sendKeys(Key.BACK_SPACE);
    await waitFor(async () => (await field.getAttribute("value")) === target, { what: "the field as it was" });

    // Backspace with the card of a node open deletes the node and every edge that touches it.
    await (await find(driver, `${nodeCss("tg-c")} .graph-card`)).click();
    await find(driver, ".node-detail-card");
    await waitFor(focusInCard, { what: "focus inside the node card" });
    await driver.actions().sendKeys(Key.BACK_SPACE).perform();
    await waitFor(async () => (await driver.findElements(By.css(nodeCss("tg-c")))).length === 0, { what: "the node deleted by Backspace" });
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card of the deleted node to close" });
    await waitFor(async () => {
      const stored = await loadCase(driver, busy.id);
      return !stored.nodes.some((n) => n.id === "tg-c") && !stored.edges.some((e) => e.source === "tg-c" || e.target === "tg-c");
    }, { what: "the node and its edges gone from the store" });

    // A node task runs its stages and shows its stage card.
    await (await find(driver, `${nodeCss("tg-b")} .graph-card`)).click();
    await find(driver, ".node-detail-card");
    await (await find(driver, ".node-detail-task-btn")).click();
    await waitFor(async () => /Parsing actor identity/.test(await driver.executeScript(
      "return document.querySelector('.agent-stage-card:not(.node-detail-card)')?.textContent ?? ''")), { what: "the first stage card" });
    await waitFor(async () => /waiting review/i.test(await driver.executeScript(
      "return document.querySelector('.agent-stage-card:not(.node-detail-card)')?.textContent ?? ''")), { what: "the last stage, waiting for review" });
    await waitFor(async () => (await loadCase(driver, busy.id)).watchlist.includes("lia"), { what: "the task's effect stored" });
    await app.screenshot("canvas-drovant-stage-card");
    await (await find(driver, ".agent-stage-card:not(.node-detail-card) .btn-impact")).click();
    await driver.actions().move({ x: 5, y: 5, origin: Origin.VIEWPORT }).click().perform();
    await waitFor(async () => (await driver.findElements(By.css(".agent-stage-backdrop"))).length === 0, { what: "both cards closed" });

    await paletteTheme(driver, "monaco");
    await viewStill(driver);
    await app.screenshot("canvas-drovant-dark");
    await setSettings(driver, { theme: "drovant", graphStyle: "halo" });
    await localStorageWritten(driver, home);
  } finally {
    await app.quit();
  }

  // ---- Halo ----
  app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(app.driver);
    await find(driver, ".graph-style-halo");
    await waitFor(async () => (await nodeCount(driver)) === 2, { what: "the halo showing the case's telegram nodes" });
    await waitFor(async () => (await minimapNodeCount(driver)) === 2,
      { what: "the halo's nodes in its minimap" });
    await viewStill(driver);
    await app.screenshot("canvas-halo-light");

    // Keyboard focus rings the node's circle; Enter opens its card.
    const keyed = await tabToNode(driver);
    const ring = await driver.executeScript("return getComputedStyle(document.activeElement.querySelector('.halo-orbit-circle')).outlineStyle");
    assert.equal(ring, "solid", "a focused halo node rings its circle");
    await app.screenshot("canvas-halo-node-focus");
    await driver.actions().sendKeys(Key.ENTER).perform();
    await find(driver, ".node-detail-card", "the halo node's card opened from the keyboard");
    await waitFor(async () => (await selectedOf(driver, busy.id)) === keyed, { what: "the focused halo node selected" });
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card closed by Escape" });

    // An edge drawn here by two clicks on the invisible handles.
    await pointerClick(driver, await find(driver, `${nodeCss("tg-b")} .halo-orbit-handle-bottom`));
    await pointerClick(driver, await find(driver, `${nodeCss("tg-a")} .halo-orbit-handle-top`));
    await waitFor(async () => (await edgeIds(driver)).includes("manual-tg-b-tg-a"), { what: "the edge drawn in the halo" });
    const drawn = await waitFor(async () => (await loadCase(driver, busy.id)).edges.find((e) => e.id === "manual-tg-b-tg-a"),
      { what: "the halo's edge stored" });
    assert.deepEqual([drawn.sourceHandle, drawn.targetHandle], ["out", "in"]);

    await paletteTheme(driver, "angola");
    await viewStill(driver);
    await app.screenshot("canvas-halo-dark");

    // A case whose only telegram evidence is flagged messages: provisional nodes, and no save while idle.
    await openCase(driver, "Stream only");
    await waitFor(async () => (await nodeCount(driver)) === 2, { what: "two provisional nodes" });
    await waitFor(async () => (await minimapNodeCount(driver)) === 2,
      { what: "the provisional nodes in the minimap" });
    await waitFor(async () => (await call(driver, "secure_vault_load")).value?.activeSessionId === stream.id, { what: "the opened case stored as the active one" });
    const saves = await countSaves(driver);
    await sleep(2000); // the halo's idle interval, in which nothing may be saved
    assert.equal(await saves(), 0, "an idle halo with provisional nodes saves nothing");
    await app.screenshot("canvas-halo-provisional");
    await openCase(driver, "Harbour ring");
    await setSettings(driver, { theme: "drovant", graphStyle: "drovant" });
    await localStorageWritten(driver, home);
  } finally {
    await app.quit();
  }

  // ---- The halo's edge in the review desk ----
  app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(app.driver);
    await find(driver, ".graph-style-drovant");
    await waitFor(async () => (await edgeIds(driver)).includes("manual-tg-b-tg-a"), { what: "the halo's edge in the review desk" });
  } finally {
    await app.quit();
  }
});

// Twelve Telegram messages on a wide grid, first drawn (and measured) by the halo; and a case whose
// nodes sit far from them, with a long name and an account whose handle runs long.
const grid = (prefix, x0, y0) =>
  Array.from({ length: 12 }, (_, i) => ({
    id: `${prefix}-${i}`, type: "telegram", position: { x: x0 + (i % 4) * 448, y: y0 + Math.floor(i / 4) * 288 },
    data: tgData(`${prefix} sender ${i}`, `message ${i}`, i % 2 ? ["Age probing"] : []),
  }));
const LONG_NAME = "Operação Porto Seguro — rede de aliciamento em grupos de jogos online, contas espelhadas em três plataformas e migração para canais privados";
const LONG_HANDLE = "@" + "harbour_recruiter_official_backup_account_".repeat(3).slice(0, 120);
const wide = baseCase("case-wide", "Wide ring", { nodes: grid("w", 0, 0) });
const far = baseCase("case-far", LONG_NAME, {
  caseName: LONG_NAME,
  nodes: [
    ...grid("f", 6400, 4800),
    { id: "f-acc", type: "account", position: { x: 6400, y: 4500 }, data: { label: LONG_HANDLE, platform: "instagram", risk: "high", signals: 3, isPrimary: true } },
  ],
});

/** Nodes whose box is not wholly inside the graph area (the side column and the edit bar excluded). */
const nodesOutside = (driver) =>
  driver.executeScript(`
    const area = document.querySelector(".investigation-graph").getBoundingClientRect();
    return [...document.querySelectorAll(".react-flow__node")].filter((node) => {
      const r = node.getBoundingClientRect();
      return r.left < area.left - 0.5 || r.right > area.right + 0.5 || r.top < area.top - 0.5 || r.bottom > area.bottom + 0.5;
    }).map((node) => node.getAttribute("data-id"));`);

async function expectAllInside(driver, count, what) {
  await waitFor(async () => (await nodeCount(driver)) === count, { what: `${what}: ${count} nodes drawn` });
  let outside = [];
  // The fit animates over 400 ms; a view that never fits stays as it is.
  await waitFor(async () => (outside = await nodesOutside(driver)).length === 0, { what: `${what}: every node inside the graph area`, timeoutMs: 6000 })
    .catch(() => assert.fail(`${what}: nodes outside the graph area: ${outside.join(", ")}`));
}

test("the review desk fits every node after a style switch and on another case; long names and handles stay in bounds", T, async () => {
  const home = await homeWithStoredCases({ [wide.id]: wide, [far.id]: far }, wide.id, { graphStyle: "halo" });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(app.driver);
    await find(driver, ".graph-style-halo");
    await waitFor(async () => (await minimapNodeCount(driver)) === 12, { what: "the halo drawing and measuring the twelve nodes" });
    await viewStill(driver);

    // The style switch, from the settings dialog as the analyst makes it.
    await openSettings(driver, "Graph");
    await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='DROVANT (native)']]", "the review desk's choice"), "the review desk's choice");
    await closeSettings(driver);
    await find(driver, ".graph-style-drovant");
    await expectAllInside(driver, 12, "after the switch from the halo");
    await viewStill(driver);
    await app.screenshot("canvas-fit-after-switch-light");

    // Another case while the review desk stays on screen: its nodes lie far from the first case's.
    await openCase(driver, LONG_NAME);
    await expectAllInside(driver, 13, "on opening a case far away");
    await viewStill(driver);

    // The long name: cut in the header and the sidebar, whole in their tooltips.
    // Outside texts reach a tooltip isolated (FSI … PDI), so their direction marks stay inside.
    const tooltip = async (css) => (await (await find(driver, css)).getAttribute("title")).replace(/[\u2068\u2069]/g, "");
    assert.equal(await tooltip(".case-header-name"), LONG_NAME);
    assert.equal(await tooltip(".lv-session-card-active span[title]"), LONG_NAME);
    // The long handle: the card stops at its maximum width and cuts the handle.
    const card = await driver.executeScript(`
      const card = document.querySelector('.react-flow__node[data-id="f-acc"] .graph-card');
      const line = card.querySelector(".graph-node-id");
      return { width: card.offsetWidth, cut: line.scrollWidth > line.clientWidth };`);
    assert.ok(card.width <= 256 && card.cut, `the account card at most 256 px wide with its handle cut: ${JSON.stringify(card)}`);
    await app.screenshot("canvas-long-name-light");
    // Its node card shows the handle's beginning, holds it whole, and never scrolls sideways.
    await (await find(driver, `${nodeCss("f-acc")} .graph-card`)).click();
    await find(driver, ".node-detail-card");
    const sideways = () => driver.executeScript(`
      return [...document.querySelectorAll(".node-detail-card, .node-detail-card *")]
        .filter((el) => el.scrollWidth > el.clientWidth && ["auto", "scroll"].includes(getComputedStyle(el).overflowX))
        .map((el) => el.className + " " + el.scrollWidth + ">" + el.clientWidth)`);
    assert.deepEqual(await sideways(), [], "no sideways scrolling in the node card");
    assert.equal(await tooltip(".node-detail-card .modal-card-title"), LONG_HANDLE);
    await app.screenshot("canvas-long-name-card-light");
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    await paletteTheme(driver, "monaco");
    await viewStill(driver);
    await app.screenshot("canvas-long-name-dark");
    await (await find(driver, `${nodeCss("f-acc")} .graph-card`)).click();
    await find(driver, ".node-detail-card");
    assert.deepEqual(await sideways(), [], "no sideways scrolling in the node card, dark theme");
    await app.screenshot("canvas-long-name-card-dark");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await openCase(driver, "Wide ring");
    await expectAllInside(driver, 12, "back on the first case");
    await viewStill(driver);
    await app.screenshot("canvas-fit-dark");
  } finally {
    await app.quit();
  }
});

// Labels that run long on every card kind; one sender name carries a right-to-left override.
const LONG_SENDER = "\u202Egnp.exe recruiter of the harbour games channel, second account";
// The focused edge's spoken name: its nodes' labels, each isolated, the override made an embedding.
const EDGE_NAMES = {
  "l-e-plat": `Link from \u2068${LONG_HANDLE}\u2069 to \u2068Telegram invite link to a private channel\u2069`,
  "l-e-tg": `Link from \u2068\u202B${LONG_SENDER.slice(1)}\u2069 to \u2068Lia\u2069`,
};
const labelled = baseCase("case-labels", "Long labels", {
  nodes: [
    { id: "l-acc", type: "account", position: { x: 0, y: 0 }, data: { label: LONG_HANDLE, platform: "instagram", risk: "medium", signals: 2 } },
    { id: "l-kw", type: "keyword", position: { x: 320, y: 0 }, data: { label: "Secrecy and gifts offered in exchange for private photos", keywords: ["just us"], count: 3 } },
    { id: "l-plat", type: "platform", position: { x: 0, y: 224 }, data: { label: "Telegram invite link to a private channel", link: "https://t.me/+abcdefghijklmnopqrstuvwxyz0123456789" } },
    { id: "l-tg", type: "telegram", position: { x: 320, y: 224 }, data: tgData(LONG_SENDER, "see you there", ["Age probing"], { isNew: false }) },
    { id: "l-tg2", type: "telegram", position: { x: 640, y: 224 }, data: tgData("Lia", "ok", [], { isNew: false }) },
  ],
  // One edge each style draws: the halo shows only the Telegram nodes.
  edges: [
    { id: "l-e-plat", source: "l-acc", target: "l-plat", type: "signal", label: "observed" },
    { id: "l-e-tg", source: "l-tg", target: "l-tg2", type: "signal", data: { relationType: "correlated" } },
  ],
});

const focusedEdge = (driver) =>
  driver.executeScript("const el = document.activeElement; return el?.classList.contains('react-flow__edge') ? el.getAttribute('data-id') : null");

/** Tabs from the toolbar's last button into the graph until an edge has the focus; the edge reached. */
async function tabToEdge(driver) {
  await driver.executeScript("document.querySelector('.canvas-tool:last-child').focus()");
  for (let i = 0; i < 20 && !(await focusedEdge(driver)); i++) await driver.actions().sendKeys(Key.TAB).perform();
  const id = await focusedEdge(driver);
  assert.ok(id, "Tab reaches an edge");
  return id;
}

/** Tabs to an edge and checks its ring in the window's pixels and its name; `where` names the style and theme. */
async function expectEdgeRing(app, where, shot) {
  const id = await tabToEdge(app.driver);
  const ring = await edgeRing(app, shot);
  const seen = JSON.stringify(ring);
  assert.ok(ring.points > 0, `${where}: a stretch of the edge in the open to measure: ${seen}`);
  for (const side of ring.sides) {
    assert.ok(side.width >= 1.9, `${where}: the focused edge shows a ring at least 2 px wide on screen on each side of the line: ${seen}`);
    assert.ok(side.contrast >= 3, `${where}: the edge's ring has 3:1 contrast against the canvas: ${seen}`);
  }
  assert.equal(ring.name, EDGE_NAMES[id], `${where}: the focused edge is named after its nodes' labels`);
}

/** Checks the ring of the focused node `id` in the current style and theme; `where` names them. */
function expectRing(ring, where) {
  const seen = JSON.stringify(ring);
  assert.ok(ring.focused && ring.style !== "none", `${where}: the focused node draws a ring: ${seen}`);
  assert.ok(ring.width >= 2, `${where}: the ring is at least 2 px wide on screen: ${seen}`);
  assert.ok(ring.offset >= 2, `${where}: the ring stands off the card: ${seen}`);
  assert.ok(ring.againstCard >= 3 && ring.againstCanvas >= 3, `${where}: the ring has 3:1 contrast against the card and the canvas: ${seen}`);
}

test("a focused node shows a ring of its own, clear of the selection, a focused edge a ring and its nodes' names, and cut labels carry their whole text, in both styles and themes", T, async () => {
  const home = await homeWithStoredCases({ [labelled.id]: labelled }, labelled.id, { graphStyle: "drovant" });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(app.driver);
    let current = "DROVANT";
    for (const style of ["drovant", "halo"]) {
      if (style === "halo") {
        await openSettings(driver, "Graph");
        await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='Investigation graph']]", "the halo's choice"), "the halo's choice");
        await closeSettings(driver);
      }
      await find(driver, `.graph-style-${style}`);
      await waitFor(async () => (await nodeCount(driver)) === (style === "halo" ? 2 : 5), { what: `the case drawn in the ${style} style` });

      // Each cut label holds its whole text as its tooltip, isolated so its marks stay inside it.
      const cut = await cutLabels(driver);
      assert.deepEqual([...new Set(cut.map((label) => label.node))].sort(),
        style === "halo" ? ["l-tg"] : ["l-acc", "l-kw", "l-plat", "l-tg"], `${style}: the long labels are cut`);
      for (const label of cut) assert.equal(label.title, `\u2068${label.text}\u2069`, `${style}: the tooltip of the cut label of ${label.node}`);
      assert.ok(cut.some((label) => label.title.replace(/[\u2068\u2069\u202B]/g, "") === LONG_SENDER.slice(1)), `${style}: the sender's whole name in its tooltip`);

      for (const theme of style === "drovant" ? ["DROVANT", "Monaco"] : ["Monaco", "DROVANT"]) {
        if (theme !== current) await chooseTheme(driver, (current = theme));
        const where = `${style}, ${theme}`;
        // Nothing selected: the ring alone.
        const pane = await find(driver, ".react-flow__pane");
        const { width, height } = await pane.getRect();
        await driver.actions().move({ origin: pane, x: Math.round(width / 2) - 24, y: Math.round(-height / 2) + 24 }).click().perform();
        await waitFor(async () => (await driver.findElements(By.css(".react-flow__node.selected"))).length === 0, { what: `${where}: no node selected` });
        const keyed = await tabToNode(driver);
        await viewStill(driver); // the colours read once their transitions have ended
        expectRing(await focusRing(driver, keyed), where);
        await app.screenshot(`canvas-ring-${style}-${theme.toLowerCase()}-focused`);
        // A focused edge shows a ring as plain as the node's, seen in the window's pixels.
        await expectEdgeRing(app, where, `canvas-edge-ring-${style}-${theme.toLowerCase()}`);
        await tabToNode(driver);
        await viewStill(driver);
        if (theme === (style === "drovant" ? "DROVANT" : "Monaco")) {
          // Zoomed right out, the nodes are drawn small but the ring keeps its width on screen.
          const zoomButton = (which) => find(driver, `.react-flow__controls-${which}`, `the ${which} control`);
          let steps = 0;
          for (let button; steps < 8 && (await (button = await zoomButton("zoomout")).isEnabled()); steps++) await button.click();
          await tabToNode(driver);
          await viewStill(driver);
          const far = await focusRing(driver, await focusedNode(driver));
          assert.ok(far.zoom < 0.5, `${where}: zoomed out: ${JSON.stringify(far)}`);
          expectRing(far, `${where}, zoomed out`);
          await app.screenshot(`canvas-ring-${style}-${theme.toLowerCase()}-zoomed-out`);
          await expectEdgeRing(app, `${where}, zoomed out`, `canvas-edge-ring-${style}-${theme.toLowerCase()}-zoomed-out`);
          for (let i = 0; i < steps; i++) await (await zoomButton("zoomin")).click();
          await tabToNode(driver);
          await viewStill(driver);
        }

        // Selected from the keyboard and focused again: the ring and the selection both show, apart.
        await driver.actions().sendKeys(Key.ENTER).perform();
        await find(driver, ".node-detail-card");
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await waitFor(async () => (await focusedNode(driver)) === keyed, { what: `${where}: focus back on the node` });
        await viewStill(driver);
        const both = await focusRing(driver, keyed);
        expectRing(both, `${where}, selected`);
        const seen = JSON.stringify(both);
        assert.ok(both.selected && both.offset > both.mark.reach, `${where}: the ring lies outside the selection mark: ${seen}`);
        assert.ok(both.mark.againstRing >= 2, `${where}: the ring's colour is plainly not the selection's: ${seen}`);
        await app.screenshot(`canvas-ring-${style}-${theme.toLowerCase()}-focused-selected`);
        await driver.executeScript("document.activeElement.blur()");
        await viewStill(driver);
        await app.screenshot(`canvas-ring-${style}-${theme.toLowerCase()}-selected`);
      }
    }
  } finally {
    await app.quit();
  }
});
