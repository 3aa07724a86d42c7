// An analyst's day in the real window, through every subsystem: the native side, the secure store
// on the suite's Secret Service, the agent gateway stand-in (tests/fakes/fake_gateway.py on a
// loopback port) and the Telegram bridge stand-in (the FAKES_BIN build). One step per stage, a
// screenshot per step; the day is found again, whole, after a restart; then the Portuguese pass.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { FAKES_BIN, call, makeHome, run, startApp, waitFor } from "./harness.mjs";
import {
  By, Key, analyst, answerSaveDialog, button, chooseMenuItem, chord, click, closeSettings, configureGateway,
  configureTelegram, createFirstCase, fillSettingsField, find, findX, gone, openCaseMenu, openCredentials,
  openSettings, openTab, press, register, settingsField, signIn, stepper, storedCases, telegramCards, textOf,
  typeInto, waitForStoredCase,
} from "./page.mjs";
import { chatAnswer, fakeBridge, gatewayRules, startFakeGateway } from "./fakes.mjs";

const T = { timeout: 240000 };
const SECRETS = { gatewayKey: "gw-key-3f9c2a7e51", apiId: "7654321", apiHash: "tg-hash-b41d09e8c2", phone: "+351912345678" };
const CASE = { first: "Harbour watch", title: "Harbour grooming ring", target: "@harbour_kid" };

const SCAN_REPLY = {
  workspaceName: "Harbour review",
  caseName: "Harbour grooming ring",
  nodes: [
    { id: "acct-harbour", type: "account", position: { x: 80, y: 80 }, data: { label: "@harbour_kid", platform: "Instagram", risk: "high", signals: 4, isPrimary: true } },
    { id: "kw-gifts", type: "keyword", position: { x: 380, y: 60 }, data: { label: "Gift offers", keywords: ["presente", "segredo"], count: 7 } },
    { id: "plat-tg", type: "platform", position: { x: 260, y: 300 }, data: { label: "Telegram", link: "https://t.me/harbourchat", migration: true } },
  ],
  edges: [
    { id: "e-acct-kw", source: "acct-harbour", target: "kw-gifts", label: "uses" },
    { id: "e-acct-tg", source: "acct-harbour", target: "plat-tg", label: "moves to" },
  ],
  intel: [{ id: "hit-1", source: "Scan", platform: "instagram", snippet: "Gift offers to minors", confidence: "high" }],
  riskReview: { score: 78, confidence: "high", groomingIndicators: ["Gift offers", "Move to private channel"] },
};

const CHAT_REPLY =
  "Two accounts repeat the gift offers; I suggest placing the second one and linking it.\n\n" +
  "```canvas_actions\n" +
  JSON.stringify({
    type: "canvas_actions",
    agent_message: "Two accounts repeat the gift offers; I suggest placing the second one and linking it.",
    actions: [
      { op: "place_node", id: "acct-second", nodeType: "account", label: "@harbour_friend", x: 520, y: 240 },
      { op: "connect", from: "acct-second", to: "kw-gifts", label: "same gift wording" },
    ],
  }) +
  "\n```";

const CHAT = { id: "-1001", title: "Harbour chat", username: null, kind: "channel" };
const LIVE = [
  { id: "m1", chatId: "-1001", chatTitle: "Harbour chat", senderId: "u1", senderName: "Rui", text: "quantos anos tens?", observedAt: "2026-01-01T09:00:00.000Z" },
  { id: "m2", chatId: "-1001", chatTitle: "Harbour chat", senderId: "u2", senderName: "Bea", text: "manda foto e apaga depois, t.me/x", observedAt: "2026-01-01T09:01:00.000Z" },
];
const HISTORY = [{ id: "h1", chatId: "-1001", chatTitle: "Harbour chat", senderName: "Old", text: "bom dia a todos", observedAt: "2026-01-01T08:00:00.000Z" }];

/** What the day must leave behind, per case: read from the secure store. */
function dayRecord(cases) {
  return cases
    .map((c) => ({
      id: c.id,
      title: c.title,
      nodes: c.nodes.map((n) => n.id).sort(),
      edges: c.edges.map((e) => e.id).sort(),
      messages: (c.monitorStreams?.telegram ?? []).map((m) => m.id).sort(),
      chat: c.chatMessages.map((m) => `${m.role}: ${m.content}`),
      audit: (c.auditLog ?? []).map((a) => `${a.at} ${a.action} ${a.summary}`),
      watched: (c.telegram?.monitoredChats ?? []).map((m) => m.id ?? m),
      brief: c.briefData?.title ?? null,
    }))
    .sort((a, b) => a.id.localeCompare(b.id));
}

const graphNodeIds = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.react-flow__node')].map((n) => n.dataset.id).sort()");
const chatLines = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.agent-chat-bubble')].map((b) => b.textContent)");
const rootClasses = (driver) => driver.executeScript("return [...document.documentElement.classList].sort().join(' ')");

async function paletteCommand(driver, query, match) {
  await chord(driver, Key.CONTROL, "k");
  await typeInto(driver, ".command-palette-input", query);
  await waitFor(async () => {
    const selected = await driver.findElements(By.css(".command-palette-item[data-selected='true']"));
    return selected.length === 1 && match.test(await selected[0].getAttribute("textContent"));
  }, { what: `"${query}" highlighted in the palette` });
  await press(driver, Key.ENTER);
  await gone(driver, ".command-palette-shell", "the palette to close");
}

/** Exports the open brief through the native save dialog to `file`; resolves when the page says saved. */
async function exportMemorandum(driver, file, savedText) {
  await click(() => find(driver, ".brief-preview-footer button"));
  await answerSaveDialog(file);
  await waitFor(async () => (await textOf(driver, ".brief-preview-status")) === savedText, { what: "the saved status", timeoutMs: 30000 });
  assert.ok(fs.existsSync(file), "the memorandum is written");
}

async function pdfFacts(file) {
  const { stdout: info } = await run("pdfinfo", [file]);
  const { stdout: text } = await run("pdftotext", ["-layout", file, "-"]);
  return { info, text: text.replace(/\s+/g, " ") };
}

test("an analyst's day, found again after a restart, and the same desk in Portuguese", T, async (t) => {
  const home = makeHome();
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer("Noted.")));
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], history: HISTORY, live: LIVE });
  const env = { FAKE_BRIDGE_DIR: bridge.dir };
  const start = () => startApp({ home, binary: FAKES_BIN, env });
  const step = stepper(t, {
    onFail: async () => {
      if (!app) return;
      await app.screenshot("journey-FAILED").catch(() => undefined);
      console.log("page text at the failure:", await app.driver.executeScript("return document.body.innerText").catch(() => "?"));
    },
  });
  let app = null;
  let driver = null;
  let before = null;
  const shot = (name) => app.screenshot(`journey-${name}`);

  try {
    await step("first start: the sign-in screen, no account yet", async () => {
      app = await start();
      driver = app.driver;
      await find(driver, ".auth-panel", "the sign-in screen");
      assert.deepEqual(await call(driver, "secure_has_accounts"), { ok: true, value: false });
      await shot("01-first-start");
    });

    await step("register", async () => {
      await register(driver, analyst);
      await find(driver, "#welcome-name", "the welcome form");
      await shot("02-registered");
    });

    await step("settings: the gateway's address and key", async () => {
      await configureGateway(driver, gateway.url, SECRETS.gatewayKey);
      const probes = gateway.requests().filter((r) => r.path === "/api/sessions");
      assert.ok(probes.length > 0, "the gateway was asked with the key");
      assert.equal(probes.at(-1).headers.Authorization, `Bearer ${SECRETS.gatewayKey}`);
      await shot("03-settings-gateway");
    });

    await step("settings: Telegram credentials and a sign-in with a code", async () => {
      await configureTelegram(driver, SECRETS.apiId, SECRETS.apiHash);
      await fillSettingsField(driver, "Phone number", SECRETS.phone);
      await click(() => button(driver, "Send code"));
      const code = await find(driver, "input[autocomplete='one-time-code']");
      await waitFor(async () => bridge.calls().some((c) => c.argv[0] === "send-code"), { what: "the code sent" });
      await code.sendKeys("24680");
      await click(() => findX(driver, "//div[contains(@class,'settings-signin')]//button[normalize-space()='Sign in']"));
      await findX(driver, "//p[normalize-space()='Connected as @ana_tg']", "the Telegram account connected", 30000);
      const signInCall = bridge.calls().find((c) => c.argv[0] === "sign-in");
      // The phone number and the code travel in the bridge's environment, never in the process list.
      assert.deepEqual(signInCall.argv, ["sign-in", "--phone-code-hash", "hash-journey"]);
      assert.deepEqual([signInCall.phone, signInCall.loginCode], [SECRETS.phone, "24680"]);
      assert.deepEqual([signInCall.apiId, signInCall.apiHash], [SECRETS.apiId, SECRETS.apiHash]);
      await shot("04-settings-telegram");
      await closeSettings(driver);
    });

    await step("create a case and rename it", async () => {
      await createFirstCase(driver, CASE.first);
      await openCaseMenu(driver, CASE.first);
      await chooseMenuItem(driver, "Rename");
      await typeInto(driver, "#name-dialog-input", CASE.title);
      await press(driver, Key.ENTER);
      await findX(driver, `//div[contains(@class,'lv-session-card-active')][.//span[text()='${CASE.title}']]`, "the renamed case");
      await shot("05-case-renamed");
    });

    await step("scan a target and see the graph", async () => {
      gateway.setRules(gatewayRules(chatAnswer(JSON.stringify(SCAN_REPLY))));
      await typeInto(driver, ".scan-target-input", CASE.target);
      await click(() => find(driver, ".canvas-toolbar button[aria-label='Scan']"));
      await waitFor(async () => (await graphNodeIds(driver)).join() === "acct-harbour,kw-gifts,plat-tg", { what: "the scanned graph", timeoutMs: 30000 });
      await waitFor(async () => (await textOf(driver, ".agent-chat-log")) === "Scan complete — graph updated from Hermes.", { what: "the scan's log line" });
      const scan = gateway.requests().find((r) => r.method === "POST" && r.path.endsWith("/chat") && r.body.includes("/lumivane-scan @harbour_kid"));
      assert.ok(scan, "the gateway was asked to scan the target");
      await find(driver, ".risk-card", "the risk review");
      await shot("06-scanned-graph");
    });

    await step("switch the graph style and back", async () => {
      await openSettings(driver, "Graph");
      await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='DROVANT (native)']]"));
      await closeSettings(driver);
      await waitFor(async () => (await driver.findElements(By.css(".react-flow__node .graph-card"))).length === 3, { what: "the review-desk cards" });
      await shot("07-graph-review-desk");
      await openSettings(driver, "Graph");
      await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='Investigation graph']]"));
      await closeSettings(driver);
      await waitFor(async () => (await driver.findElements(By.css(".react-flow__node .halo-orbit-circle"))).length === 3, { what: "the orbit graph" });
      assert.equal((await graphNodeIds(driver)).length, 3, "the style changes no node");
      await shot("08-graph-investigation");
    });

    await step("open a node's card and run a node task", async () => {
      // The agent hears of the finished task and answers in the chat.
      gateway.setRules(gatewayRules(chatAnswer("I will watch that link for you.")));
      await click(() => find(driver, ".react-flow__node[data-id='plat-tg']"));
      const card = await find(driver, ".node-detail-card", "the node's card");
      assert.match(await card.getAttribute("textContent"), /https:\/\/t\.me\/harbourchat/);
      await shot("09-node-card");
      await click(() => findX(driver, "//button[contains(@class,'node-detail-task-btn')][.//span[normalize-space()='Correlate off-platform links']]"));
      // The task's last stage waits for review in the stage card, over the node's card. It is
      // accepted once the task has finished: an Accept pressed while the task still runs is undone
      // when the task ends (reported).
      await waitFor(async () => (await chatLines(driver)).some((l) => l.startsWith("Link correlation complete")), { what: "the task's chat line" });
      await waitFor(async () => (await graphNodeIds(driver)).length === 4, { what: "the linked destination on the graph" });
      await shot("10-node-task-stage");
      await click(() => findX(driver, "//div[contains(@class,'agent-stage-card')]//button[normalize-space()='Accept']", "the stage to review"));
      await gone(driver, ".agent-stage-card:not(.node-detail-card)", "the stage card to close");
      await click(() => find(driver, ".node-detail-card .modal-card-close"));
      await gone(driver, ".node-detail-card", "the node's card to close");
    });

    await step("chat, and accept the proposed graph edits", async () => {
      gateway.setRules(gatewayRules(chatAnswer(CHAT_REPLY)));
      const input = await find(driver, ".agent-chat-input:not([disabled])", "the chat input");
      await input.sendKeys("Who else repeats the gift offers?", Key.ENTER);
      await waitFor(async () => (await chatLines(driver)).some((l) => l.startsWith("Two accounts repeat the gift offers")), { what: "the agent's answer", timeoutMs: 30000 });
      const lines = await chatLines(driver);
      assert.ok(!lines.some((l) => l.includes("canvas_actions")), "the action block is not shown as text");
      const acceptAll = await findX(driver, "//button[normalize-space()='Accept 2 pending']", "the pending edits");
      await shot("11-chat-proposal");
      await acceptAll.click();
      await waitFor(async () => (await graphNodeIds(driver)).includes("acct-second"), { what: "the accepted node" });
      await gone(driver, ".graph-edit-bar .btn-impact", "the accept button to go");
      await shot("12-chat-accepted");
    });

    await step("start the monitor, receive flagged messages, put them on the graph, stop", async () => {
      await openTab(driver, "Telegram");
      await click(() => findX(driver, "//button[contains(@class,'tg-dialog')]", "the chat list", 30000));
      await waitFor(async () => (await telegramCards(driver)).length === 1, { what: "the chat's history" });
      await click(() => button(driver, "Start live monitor"));
      await find(driver, ".tg-live-pill", "the Live mark");
      const cards = await waitFor(async () => {
        const c = await telegramCards(driver);
        return c.length === 3 && c;
      }, { what: "two live messages", timeoutMs: 30000 });
      assert.deepEqual(cards.map((c) => [c.id, c.tags]), [
        ["m2", ["Explicit content request", "Evidence destruction", "Off-platform migration"]],
        ["m1", ["Age probing"]],
        ["h1", []],
      ]);
      await click(() => find(driver, "[data-event-id='m1'] button"));
      await find(driver, "[data-event-id='m1'] .tg-on-graph");
      await click(() => find(driver, "[data-event-id='m2'] button"));
      await find(driver, "[data-event-id='m2'] .tg-on-graph");
      await shot("13-monitor-live");
      await click(() => button(driver, "Stop monitor"));
      await button(driver, "Start live monitor");
      await gone(driver, ".tg-live-pill", "the Live mark to go");
    });

    await step("correlate from a Telegram node", async () => {
      // Putting a message on the graph selected its node; the palette correlates the selection.
      await paletteCommand(driver, "correlate", /Correlate selected Telegram node/);
      const stored = await waitForStoredCase(driver, (c) => c.title === CASE.title && c.correlated === true, "the correlation saved");
      const drawn = stored.edges.filter((e) => e.id.startsWith("corr-tg-m2-"));
      assert.deepEqual(drawn.map((e) => [e.target, e.label]), [["tg-m1", "same chat"]]);
      assert.ok(stored.auditLog.some((a) => a.action === "graph.correlate"));
      await openTab(driver, "Canvas");
      await find(driver, ".node-detail-card", "the selected Telegram node's card");
      await shot("14-correlated");
      await click(() => find(driver, ".node-detail-card .modal-card-close"));
      await gone(driver, ".node-detail-card");
    });

    await step("generate the brief and export the memorandum as an A4 PDF", async () => {
      await openTab(driver, "Artifacts");
      await click(() => button(driver, "Generate review brief"));
      const title = await find(driver, "#brief-preview-title", "the brief preview");
      assert.equal(await title.getText(), `Investigation memorandum · ${CASE.title}`);
      await shot("15-brief-preview");
      const file = path.join(home, "memorandum.pdf");
      await exportMemorandum(driver, file, "PDF saved successfully.");
      const pdf = await pdfFacts(file);
      assert.match(pdf.info, /Page size:\s+595\.2\d x 841\.8\d pts \(A4\)/);
      assert.ok(pdf.text.includes(CASE.title), "the memorandum names the case");
      assert.ok(pdf.text.includes("Investigation memorandum"), pdf.text.slice(0, 300));
      await shot("16-brief-exported");
      await press(driver, Key.ESCAPE);
      await gone(driver, ".brief-preview-panel", "the preview to close");
    });

    await step("export the case as JSON: no secret in it", async () => {
      const downloads = path.join(home, "Downloads");
      await openCaseMenu(driver, CASE.title);
      await chooseMenuItem(driver, "Export JSON");
      const file = path.join(downloads, "lumivane-harbour-grooming-ring.json");
      await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, "utf8").trim().endsWith("}"), { what: "the exported case" });
      const text = fs.readFileSync(file, "utf8");
      const exported = JSON.parse(text);
      assert.equal(exported.title, CASE.title);
      assert.ok(exported.nodes.some((n) => n.id === "tg-m2"));
      for (const [name, secret] of Object.entries({ ...SECRETS, passcode: analyst.passcode })) {
        assert.ok(!text.includes(secret), `the export holds no ${name}`);
      }
      await shot("17-case-exported");
    });

    await step("sign out, quit, start again, sign in: the day is all there", async () => {
      // Quitting runs no page code: wait until the secure store has settled on the day's last change.
      await waitForStoredCase(driver, (c) => c.title === CASE.title && c.briefData && c.telegram?.monitoringActive === false, "the day saved");
      before = dayRecord(await storedCases(driver));
      await click(() => button(driver, "Sign out"));
      await find(driver, ".auth-panel", "the sign-in screen");
      await shot("18-signed-out");
      await app.quit();
      app = null;

      app = await start();
      driver = app.driver;
      await signIn(driver, analyst);
      assert.deepEqual(dayRecord(await storedCases(driver)), before);
      const mine = before.find((c) => c.title === CASE.title);
      await findX(driver, `//div[contains(@class,'lv-session-card')][.//span[text()='${CASE.title}']]`, "the case");
      // The investigation graph draws a case's Telegram nodes once it has any; the review desk draws every node.
      await waitFor(async () => (await graphNodeIds(driver)).join() === "tg-m1,tg-m2", { what: "the Telegram nodes in the investigation graph" });
      await waitFor(async () => (await chatLines(driver)).length === mine.chat.length, { what: "every chat line" });
      assert.equal(await rootClasses(driver), "theme-drovant");
      await shot("19-restart-canvas");

      await openTab(driver, "Telegram");
      await waitFor(async () => (await telegramCards(driver)).map((c) => `${c.id}:${c.onGraph}`).join() === "m2:true,m1:true,h1:false",
        { what: "every message, two on the graph" });
      await shot("20-restart-telegram");

      await openTab(driver, "Artifacts");
      await waitFor(async () => (await textOf(driver, "#artifacts-audit-title + p")) === `${CASE.title} · ${mine.audit.length} events`,
        { what: "every audit entry" });
      assert.equal(await driver.executeScript("return document.querySelectorAll('.artifacts-audit-list li').length"), mine.audit.length);
      await shot("21-restart-artifacts");

      await openSettings(driver, "Hermes");
      await findX(driver, "//div[contains(@class,'settings-panel')]//span[normalize-space()='Gateway online']", "the gateway online again", 30000);
      await openCredentials(driver);
      assert.equal(await (await settingsField(driver, "Gateway URL")).getAttribute("value"), gateway.url);
      assert.equal(await (await settingsField(driver, "API key")).getAttribute("value"), SECRETS.gatewayKey);
      await openSettings(driver, "Telegram");
      await findX(driver, "//p[normalize-space()='Connected as @ana_tg']", "the Telegram account still connected", 30000);
      await openSettings(driver, "Graph");
      await findX(driver, "//button[@role='radio'][@aria-checked='true'][.//span[normalize-space()='Investigation graph']]", "the graph style kept");
      await shot("22-restart-settings");
      await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='DROVANT (native)']]"));
      await closeSettings(driver);
      await openTab(driver, "Canvas");
      await waitFor(async () => (await graphNodeIds(driver)).join() === mine.nodes.join(), { what: "every node on the review desk" });
      await shot("23-restart-review-desk");
    });

    await step("in Portuguese: the workspace, the memorandum and the sign-in", async () => {
      await openSettings(driver, "Language");
      await click(() => findX(driver, "//button[@role='radio'][.//span[normalize-space()='Português (BR)']]"));
      await findX(driver, "//button[contains(@class,'lv-nav-tab')][normalize-space()='Artefatos']", "the sidebar in Portuguese");
      await closeSettings(driver);
      // A dark theme for this pass, so that both kinds are looked at.
      await paletteCommand(driver, "monaco", /Monaco/);
      await waitFor(async () => (await rootClasses(driver)) === "theme-dark theme-monaco", { what: "the Monaco theme" });
      const side = await textOf(driver, "aside");
      for (const text of ["Nova sessão", "Artefatos", "Sair"]) assert.ok(side.includes(text), `the sidebar shows ${text}`);

      await openTab(driver, "Artefatos");
      await click(() => find(driver, ".artifacts-card .btn-primary", "the brief's export button"));
      const title = await find(driver, "#brief-preview-title", "the brief preview");
      await waitFor(async () => (await title.getText()) === `Memorando de investigação · ${CASE.title}`, { what: "the Portuguese memorandum" });
      const body = await textOf(driver, ".brief-preview-body");
      for (const text of ["Escopo da revisão", "Principais achados"]) assert.ok(body.includes(text), `the memorandum shows ${text}`);
      await shot("24-pt-brief-monaco");
      const file = path.join(home, "memorando.pdf");
      await exportMemorandum(driver, file, "PDF salvo com sucesso.");
      const pdf = await pdfFacts(file);
      assert.ok(pdf.text.includes("Memorando de investigação"), pdf.text.slice(0, 300));
      assert.ok(pdf.text.includes("Escopo da revisão"));
      await press(driver, Key.ESCAPE);
      await gone(driver, ".brief-preview-panel");

      await openTab(driver, "Canvas");
      await shot("25-pt-workspace-monaco");
      await click(() => button(driver, "Sair"));
      await find(driver, ".auth-panel", "the sign-in screen");
      const panel = await textOf(driver, ".auth-panel");
      for (const text of ["Acesso operador DROVANT", "Entrar", "Registrar", "Senha"]) assert.ok(panel.includes(text), `the sign-in shows ${text}`);
      await shot("26-pt-sign-in-monaco");
    });
  } finally {
    if (app) await app.quit();
    await gateway.stop();
  }
});
