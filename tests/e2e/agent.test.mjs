// The agent desk in the real window against the scripted fake gateway: scan a target and see the
// graph drawn, correlate, chat and accept the two proposed changes, then find it all again after a
// restart. Agent texts holding markup stay text; a gateway failure shows its message and leaves
// the case as it was; a refused reply ends its stage as failed, saying why, with nothing to accept.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { makeHome, startApp, waitFor } from "./harness.mjs";
import { By, Key, find, findX, openCaseWithGateway, paletteTheme, signIn, storedCases, textOf, typeInto, viewStill } from "./page.mjs";
import { chatAnswer, gatewayRules, startFakeGateway } from "./fakes.mjs";

const T = { timeout: 300000 };

const scanReply = {
  nodes: [
    { id: "account-main", type: "account", position: { x: 120, y: 140 }, data: { label: "@target", platform: "instagram", risk: "high", signals: 3, isPrimary: true } },
    { id: "kw-1", type: "keyword", position: { x: 420, y: 120 }, data: { label: "<b>segredo</b>", keywords: ["segredo"], count: 2 } },
    { id: "pf-1", type: "platform", position: { x: 420, y: 320 }, data: { label: "Discord", migration: true } },
  ],
  edges: [
    { id: "e1", source: "account-main", target: "kw-1", data: { relationType: "observed" } },
    { id: "e2", source: "account-main", target: "pf-1", data: { relationType: "migration" }, style: { stroke: "url(javascript:alert(1))" } },
  ],
  intel: [{ id: "h1", source: "web", platform: "instagram", snippet: "profile bio", timestamp: "2026-01-01T00:00:00Z", confidence: "high" }],
  riskReview: { level: "high" },
  workspaceName: "Drovant Review Desk",
  caseName: "Harbour watch",
};

const correlateReply = {
  correlateNodes: [{ id: "account-alt", type: "account", position: { x: 160, y: 380 }, data: { label: "@target_alt", risk: "medium" } }],
  correlateEdges: [{ id: "e3", source: "account-main", target: "account-alt", data: { relationType: "correlated" } }],
};

const CHAT_TEXT = "Two links look related. <img src=x onerror=\"document.title='pwned'\">";
const chatReply = [
  CHAT_TEXT,
  "```canvas_actions",
  JSON.stringify({
    type: "canvas_actions",
    actions: [
      { op: "place_node", id: "pf-telegram", nodeType: "platform", label: "Telegram relay", x: 640, y: 220 },
      { op: "connect", from: "pf-1", to: "pf-telegram", label: "invite link", edgeType: "migration" },
    ],
  }),
  "```",
].join("\n");

const nodeIds = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.react-flow__node')].map((n) => n.getAttribute('data-id')).sort()");
const edgeIds = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.react-flow__edge')].map((e) => e.getAttribute('data-id')).sort()");
const bubbles = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.agent-chat-bubble')].map((b) => b.textContent)");
const tool = (driver, name) => findX(driver, `//div[@role='toolbar']//button[@aria-label='${name}']`, `the ${name} tool`);

/** The open stage card (not the node card, which shares its frame), as the analyst reads it. */
const stageCard = (driver) =>
  driver.executeScript(`
    const card = document.querySelector(".agent-stage-card:not(.node-detail-card)");
    if (!card) return null;
    const text = (css) => (card.querySelector(css)?.textContent ?? "").replace(/[\\u2066-\\u2069]/g, "");
    return { status: text(".modal-card-kicker"), title: text(".modal-card-title"), detail: text(".agent-stage-detail"),
      buttons: [...card.querySelectorAll(".agent-stage-footer button")].map((b) => b.textContent.trim()) };`);
const agentIdle = async (driver) => (await driver.findElements(By.css(".agent-chat-running"))).length === 0;

test("scan, correlate, chat with reviewed changes; all there again after a restart", T, async () => {
  const home = makeHome();
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer("{}")), { lifetime: 280 });
  const answer = (chat) => gateway.setRules(gatewayRules(chat));
  const chats = () => gateway.requests().filter((r) => r.path.endsWith("/chat"));
  let app = await startApp({ home });
  try {
    const { driver } = app;
    await openCaseWithGateway(driver, gateway.url, "Harbour watch", "test-key");

    // A gateway failure shows its message and leaves the case as it was.
    answer({ status: 500, body: "boom" });
    await typeInto(driver, ".scan-target-input", "@target");
    await (await tool(driver, "Scan")).click();
    await find(driver, ".agent-chat-log", "the command log line");
    await waitFor(async () => (await driver.findElement(By.css(".agent-chat-log")).getAttribute("textContent")) === "Gateway offline",
      { what: "the failure in the log", timeoutMs: 30000 });
    assert.deepEqual(await nodeIds(driver), []);
    // The failed scan's stage stays open, saying why.
    await (await findX(driver, "//button[normalize-space()='Dismiss']", "the stage card")).click();

    // Scan: the graph is drawn.
    answer({ json: { output: JSON.stringify(scanReply) } });
    await (await tool(driver, "Scan")).click();
    await waitFor(async () => (await nodeIds(driver)).length === 3, { what: "the scanned graph", timeoutMs: 30000 });
    assert.deepEqual(await nodeIds(driver), ["account-main", "kw-1", "pf-1"]);
    assert.deepEqual(await edgeIds(driver), ["e1", "e2"]);
    const scanPrompt = JSON.parse(chats().at(-1).body).input;
    assert.match(scanPrompt, /^\/lumivane-scan @target /);
    assert.equal(await driver.executeScript("return document.querySelector('.react-flow__node[data-id=\"kw-1\"]').querySelectorAll('b').length"), 0);
    assert.equal(await driver.executeScript(
      "return [...document.querySelectorAll('.react-flow__edge path')].some((p) => /url\\(/.test(p.getAttribute('style') || '') || /url\\(/.test(p.getAttribute('stroke') || ''))"), false);
    await app.screenshot("agent-scan-drovant");

    // Correlate the primary account.
    answer({ json: { output: JSON.stringify(correlateReply) } });
    await driver.actions().move({ origin: await find(driver, '.react-flow__node[data-id="account-main"]') }).press().release().perform();
    // Selecting opens the node card over the toolbar, and closing it clears the selection: the
    // toolbar's Correlate is pressed from under the card.
    await find(driver, ".node-detail-card", "the node card");
    await driver.executeScript("arguments[0].click()", await tool(driver, "Correlate"));
    await waitFor(async () => (await nodeIds(driver)).includes("account-alt"), { what: "the correlated account", timeoutMs: 30000 });
    await (await find(driver, ".node-detail-card .modal-card-close", "the node card")).click();
    await waitFor(async () => (await driver.findElements(By.css(".node-detail-card"))).length === 0, { what: "the node card to close" });
    assert.ok((await edgeIds(driver)).includes("e3"));
    assert.match(JSON.parse(chats().at(-1).body).input, /^\/lumivane-correlate node_id=account-main/);

    // Chat: the reply's two changes wait for review and are drawn on accept.
    answer({ json: { output: chatReply } });
    await typeInto(driver, ".agent-chat-input", "What links this account to Telegram?");
    await driver.findElement(By.css(".agent-chat-input")).sendKeys(Key.ENTER);
    const accept = await findX(driver, "//button[normalize-space()='Accept 2 pending']", "Accept 2 pending", 30000);
    const said = await bubbles(driver);
    assert.equal(said.at(-2), "What links this account to Telegram?");
    assert.ok(said.at(-1).startsWith(CHAT_TEXT), said.at(-1));
    assert.equal(await driver.executeScript("return document.querySelectorAll('.agent-chat-list img').length"), 0);
    assert.notEqual(await driver.getTitle(), "pwned");
    assert.ok(!(await nodeIds(driver)).includes("pf-telegram"), "nothing is applied before review");
    await app.screenshot("agent-chat-pending-drovant");
    await accept.click();
    await waitFor(async () => (await nodeIds(driver)).includes("pf-telegram"), { what: "the accepted node" });
    await waitFor(async () => (await driver.findElements(By.xpath("//button[starts-with(normalize-space(),'Accept ')]"))).length === 0,
      { what: "the accept control to go" });
    assert.equal((await edgeIds(driver)).length, 4);

    await waitFor(async () => {
      const [stored] = await storedCases(driver);
      return stored && stored.nodes?.some((n) => n.id === "pf-telegram") && stored.chatMessages?.length === 2 &&
        stored.pendingOps?.every((o) => o.status === "accepted");
    }, { what: "the case saved", timeoutMs: 20000 });
  } finally {
    await app.quit();
  }

  app = await startApp({ home });
  try {
    const { driver } = app;
    await signIn(driver);
    await waitFor(async () => (await nodeIds(driver)).length === 5, { what: "the graph after a restart", timeoutMs: 30000 });
    assert.deepEqual(await nodeIds(driver), ["account-alt", "account-main", "kw-1", "pf-1", "pf-telegram"]);
    assert.equal((await edgeIds(driver)).length, 4);
    const said = await bubbles(driver);
    assert.equal(said.length, 2);
    assert.ok(said[1].startsWith(CHAT_TEXT));
    await paletteTheme(driver, "angola");
    await app.screenshot("agent-after-restart-angola");
  } finally {
    await app.quit();
    await gateway.stop();
  }
});

test("a refused scan and a refused correlation end failed: the stage card says why and offers nothing to accept", T, async () => {
  const home = makeHome();
  const tooMany = { nodes: Array.from({ length: 3001 }, (_, i) => ({ id: `n${i}`, type: "account" })), edges: [] };
  const refusal = "Reply refused: it holds 3001 nodes, more than the 3000 the desk takes. The case is unchanged.";
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer(JSON.stringify(tooMany))), { lifetime: 280 });
  const answer = (chat) => gateway.setRules(gatewayRules(chat));
  const asked = (skill) => gateway.requests().filter((r) => r.path.endsWith("/chat") && JSON.parse(r.body).input.startsWith(`/lumivane-${skill}`)).length;
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await openCaseWithGateway(driver, gateway.url, "Harbour watch", "test-key");
    await typeInto(driver, ".scan-target-input", "@target");

    // The scan's reply is refused: its stage ends failed, in either theme.
    for (const [round, theme] of ["drovant", "angola"].entries()) {
      if (theme !== "drovant") await paletteTheme(driver, theme);
      await (await tool(driver, "Scan")).click();
      await waitFor(async () => asked("scan") === round + 1 && (await agentIdle(driver)), { what: "the scan to end", timeoutMs: 30000 });
      assert.equal(await textOf(driver, ".agent-chat-log"), refusal);
      assert.deepEqual(await stageCard(driver), { status: "hermes · failed", title: "Scan failed", detail: refusal, buttons: ["Dismiss"] });
      assert.deepEqual(await nodeIds(driver), []);
      await app.screenshot(`agent-refused-scan-${theme}`);
      await (await findX(driver, "//button[normalize-space()='Dismiss']", "the stage card")).click();
    }

    // A graph to correlate from, then a refused correlation of its primary account.
    answer(chatAnswer(JSON.stringify(scanReply)));
    await (await tool(driver, "Scan")).click();
    await waitFor(async () => (await nodeIds(driver)).length === 3, { what: "the scanned graph", timeoutMs: 30000 });
    answer(chatAnswer(JSON.stringify({ correlateNodes: tooMany.nodes, correlateEdges: [] })));
    await viewStill(driver);
    await driver.actions().move({ origin: await find(driver, '.react-flow__node[data-id="account-main"]') }).press().release().perform();
    await find(driver, ".node-detail-card", "the node card");
    await driver.executeScript("arguments[0].click()", await tool(driver, "Correlate"));
    await waitFor(async () => asked("correlate") === 1 && (await agentIdle(driver)), { what: "the correlation to end", timeoutMs: 30000 });
    assert.deepEqual(await stageCard(driver), { status: "hermes · failed", title: "Correlation failed", detail: refusal, buttons: ["Dismiss"] });
    assert.deepEqual(await nodeIds(driver), ["account-main", "kw-1", "pf-1"]);
    // The node's badge shows the failed stage, no longer at work.
    const badge = '.react-flow__node[data-id="account-main"] .node-agent-badge';
    assert.equal(await driver.executeScript(`return document.querySelector(arguments[0])?.matches(".node-agent-badge-review") ?? null`, badge), false);
    assert.equal((await driver.findElements(By.css(`${badge} .node-agent-badge-pulse`))).length, 0);
    await app.screenshot("agent-refused-correlate-angola");
    await (await findX(driver, "//div[contains(@class,'agent-stage-footer')]/button[normalize-space()='Dismiss']", "the stage card")).click();
    await (await find(driver, ".node-detail-card .modal-card-close", "the node card")).click();

    // Opened again from the badge in the other theme, it still says why.
    await paletteTheme(driver, "drovant");
    await driver.executeScript("arguments[0].click()", await find(driver, badge, "the node's badge"));
    await waitFor(async () => (await stageCard(driver))?.title === "Correlation failed", { what: "the stage card again" });
    assert.deepEqual((await stageCard(driver)).buttons, ["Dismiss"]);
    await app.screenshot("agent-refused-correlate-drovant");

    const [stored] = await waitFor(async () => {
      const cases = await storedCases(driver);
      return cases[0]?.agentPresences?.some((p) => p.status === "failed") ? cases : null;
    }, { what: "the case saved", timeoutMs: 20000 });
    assert.deepEqual(stored.agentPresences.filter((p) => p.status === "waiting_review"), []);
  } finally {
    await app.quit();
    await gateway.stop();
  }
});
