// The investigation canvas in the real window, in both graph styles: a stored case draws, drags
// snap and save once, connections by two clicks, deletion by Backspace, the node card and a node
// task, an edge drawn in the halo shown by the review desk, and an idle halo that saves nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  By,
  Key,
  Origin,
  countSaves,
  edgeIds,
  find,
  loadCase,
  minimapNodeCount,
  nodeCount,
  nodeCss,
  openCaseCard,
  paletteTheme,
  pointerClick,
  registerWithCase,
  setSettings,
  signIn,
  sleep,
  startApp,
  storeWorkspace,
  waitFor,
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

async function dragBy(driver, element, dx, dy, steps = 20) {
  let actions = driver.actions().move({ origin: element }).press();
  for (let i = 0; i < steps; i++) actions = actions.move({ origin: Origin.POINTER, x: Math.round(dx / steps), y: Math.round(dy / steps), duration: 15 });
  await actions.release().perform();
}

test("the canvas in both styles, driven in the real window", T, async () => {
  let app = await startApp();
  const { home } = app;
  try {
    await registerWithCase(app);
    await storeWorkspace(app.driver, { [busy.id]: busy, [stream.id]: stream }, busy.id, { graphStyle: "drovant" });
  } finally {
    await app.quit();
  }

  // ---- Review desk ----
  app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(app);
    await waitFor(async () => (await nodeCount(driver)) === 9, { what: "the stored case drawn in the review desk" });
    await find(driver, ".graph-style-drovant");
    await waitFor(async () => (await minimapNodeCount(driver)) === 9, { what: "every node of a case opened unmeasured in the minimap" });
    const edges = await edgeIds(driver);
    assert.deepEqual([...edges].sort(), ["e-corr", "e-cross", "e-mig", "e-obs", "e-pend", "e-tg"], "edges to missing nodes are left out");
    assert.equal(await driver.executeScript("return document.body.innerHTML.includes('example.invalid')"), false, "no url() style reaches the page");
    assert.equal((await driver.findElements(By.css(".node-agent-badge"))).length, 1);
    assert.equal((await driver.findElements(By.css(`${nodeCss("tg-a")} .graph-node-watch-ring`))).length, 1, "the watch ring shows on a new node");
    await sleep(800);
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
    await sleep(1000);
    assert.equal(await saves(), 1, "one 20-step drag saves once");
    assert.ok(moved.x % 16 === 0 && moved.y % 16 === 0 && (moved.x !== 400 || moved.y !== 64), `snapped: ${JSON.stringify(moved)}`);

    // Connect by clicking two handles.
    await pointerClick(driver, await find(driver, `${nodeCss("kw")} .react-flow__handle.source`));
    await pointerClick(driver, await find(driver, `${nodeCss("tg-c")} .react-flow__handle.target`));
    await waitFor(async () => (await edgeIds(driver)).includes("manual-kw-tg-c"), { what: "the edge made by two clicks" });

    // A click opens the node card; its backdrop closes it.
    await (await find(driver, `${nodeCss("tg-c")} .graph-card`)).click();
    await find(driver, ".node-detail-card", "the node card");
    await driver.actions().move({ x: 5, y: 5, origin: Origin.VIEWPORT }).click().perform();
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card closed by its backdrop" });
    await waitFor(async () => (await selectedOf(driver, busy.id)) === null, { what: "the selection cleared" });

    // The card takes focus and keeps it: focus sent to a field behind it comes back. Escape closes
    // it and clears the selection.
    await (await find(driver, `${nodeCss("tg-c")} .graph-card`)).click();
    await find(driver, ".node-detail-card");
    const focusInCard = () => driver.executeScript("return document.querySelector('.node-detail-card')?.contains(document.activeElement) === true");
    await waitFor(focusInCard, { what: "focus inside the node card" });
    await driver.executeScript("document.querySelector('.scan-target-input').focus()");
    await waitFor(focusInCard, { what: "focus brought back into the node card" });
    await app.screenshot("canvas-drovant-node-card");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the card closed by Escape" });
    await waitFor(async () => (await selectedOf(driver, busy.id)) === null, { what: "the selection cleared by Escape" });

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
    await sleep(400);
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
    await sleep(600);
    await app.screenshot("canvas-drovant-dark");
    await setSettings(driver, { theme: "drovant", graphStyle: "halo" });
    await sleep(800);
  } finally {
    await app.quit();
  }

  // ---- Halo ----
  app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(app);
    await find(driver, ".graph-style-halo");
    await waitFor(async () => (await nodeCount(driver)) === 2, { what: "the halo showing the case's telegram nodes" });
    await waitFor(async () => (await minimapNodeCount(driver)) === 2,
      { what: "the halo's nodes in its minimap" });
    await sleep(800);
    await app.screenshot("canvas-halo-light");

    // An edge drawn here by two clicks on the invisible handles.
    await pointerClick(driver, await find(driver, `${nodeCss("tg-b")} .halo-orbit-handle-bottom`));
    await pointerClick(driver, await find(driver, `${nodeCss("tg-a")} .halo-orbit-handle-top`));
    await waitFor(async () => (await edgeIds(driver)).includes("manual-tg-b-tg-a"), { what: "the edge drawn in the halo" });
    const drawn = await waitFor(async () => (await loadCase(driver, busy.id)).edges.find((e) => e.id === "manual-tg-b-tg-a"),
      { what: "the halo's edge stored" });
    assert.deepEqual([drawn.sourceHandle, drawn.targetHandle], ["out", "in"]);

    await paletteTheme(driver, "angola");
    await sleep(600);
    await app.screenshot("canvas-halo-dark");

    // A case whose only telegram evidence is flagged messages: provisional nodes, and no save while idle.
    await openCaseCard(driver, "Stream only");
    await waitFor(async () => (await nodeCount(driver)) === 2, { what: "two provisional nodes" });
    await waitFor(async () => (await minimapNodeCount(driver)) === 2,
      { what: "the provisional nodes in the minimap" });
    await sleep(1200);
    const saves = await countSaves(driver);
    await sleep(2000);
    assert.equal(await saves(), 0, "an idle halo with provisional nodes saves nothing");
    await app.screenshot("canvas-halo-provisional");
    await openCaseCard(driver, "Harbour ring");
    await setSettings(driver, { theme: "drovant", graphStyle: "drovant" });
    await sleep(800);
  } finally {
    await app.quit();
  }

  // ---- The halo's edge in the review desk ----
  app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(app);
    await find(driver, ".graph-style-drovant");
    await waitFor(async () => (await edgeIds(driver)).includes("manual-tg-b-tg-a"), { what: "the halo's edge in the review desk" });
  } finally {
    await app.quit();
  }
});
