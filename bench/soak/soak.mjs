// The soak: the real program (under gdb, see under-gdb.sh) driven through an analyst's day in a
// loop for SOAK_MINUTES, with many page commands in flight at once, counting program deaths.
// Started by bench/soak/run, which provides Xvfb, the keyring and the environment of the e2e
// suite; the steps reuse tests/e2e's helpers.
import fs from "node:fs";
import path from "node:path";
import { FAKES_BIN, descendants, makeHome, screenshotWindow, sleep, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import {
  By, Key, button, chord, click, closeSettings, configureGateway, configureTelegram, createFirstCase, find, findX,
  gone, openCaseMenu, openSettings, openTab, press, register, signIn, typeInto,
} from "../../tests/e2e/page.mjs";
import { chatAnswer, fakeBridge, gatewayRules, startFakeGateway } from "../../tests/e2e/fakes.mjs";

const MINUTES = Number(process.env.SOAK_MINUTES ?? 10);
const GDB_DIR = process.env.SOAK_GDB_DIR;
const REPORT_DIR = process.env.SOAK_REPORT_DIR;
// SOAK_PROGRAM_BIN soaks another build of the program (one with the fakes' project directory);
// SOAK_GDB=0 runs it without gdb (a death is then seen, not explained). The file must be named lumivane.
const PROGRAM = process.env.SOAK_PROGRAM_BIN || FAKES_BIN;
const USE_GDB = process.env.SOAK_GDB !== "0";
const WRAPPER = path.join(path.dirname(new URL(import.meta.url).pathname), "under-gdb.sh");
const analyst = { name: "Soak Analyst", email: "soak@example.org", passcode: "long night soak 9" };
const started = Date.now();
const deadline = started + MINUTES * 60000;
const minutes = () => ((Date.now() - started) / 60000).toFixed(1);
const log = (...a) => console.log(`[${minutes().padStart(5)} min]`, ...a);
const pick = (list) => list[Math.floor(Math.random() * list.length)];

// ---- the stand-ins' answers ----

/** A text of about `bytes` UTF-8 bytes: Latin-1 only, or with characters outside it (two-byte strings in JavaScriptCore). */
function bigText(bytes, wide) {
  const unit = wide ? "Ligação 🙂 — 港口 segredo; presente. " : "Harbour watch report line, nothing new. ";
  const n = Math.max(1, Math.floor(bytes / Buffer.byteLength(unit)));
  return `soak ${Date.now()} ` + unit.repeat(n);
}
function scanReply(nodes, labelBytes) {
  const list = Array.from({ length: nodes }, (_, i) => ({
    id: `soak-n${i}`, type: i === 0 ? "account" : pick(["keyword", "platform", "account"]),
    position: { x: 80 + (i % 12) * 160, y: 80 + Math.floor(i / 12) * 140 },
    data: { label: i === 0 ? "@soak_target" : `Node ${i} ${bigText(labelBytes, i % 2 === 1).slice(0, labelBytes)}`, risk: pick(["low", "medium", "high"]), signals: i % 5, isPrimary: i === 0 },
  }));
  return {
    workspaceName: "Soak desk", caseName: "Soak case", nodes: list,
    edges: list.slice(1).map((n, i) => ({ id: `soak-e${i}`, source: "soak-n0", target: n.id, label: "seen with" })),
    intel: [{ id: "soak-hit", source: "Scan", platform: "instagram", snippet: bigText(labelBytes * 4, true), confidence: "high" }],
    riskReview: { score: 50, confidence: "medium", groomingIndicators: ["Gift offers"] },
  };
}
/** The gateway's chat answers by kind: how large, how slow. The page's pump asks for them all the
 * time; the analyst's own chats keep theirs in the case, so those stay below 1 MB (see "chat"). */
const CHAT_KINDS = {
  small: () => chatAnswer("Noted, nothing new."),
  large: () => chatAnswer(bigText(pick([1, 2, 4]) * 1024 * 1024, Math.random() < 0.5)),
  sizeable: () => chatAnswer(bigText(pick([256, 900]) * 1024, Math.random() < 0.5)),
  slow: () => chatAnswer(bigText(256 * 1024, true), { delay: pick([3, 8, 15]) }),
  drip: () => chatAnswer(bigText(2 * 1024 * 1024, Math.random() < 0.5), { body_delay: pick([2, 6]) }),
  hang: () => chatAnswer("late answer", { delay: 90 }),
  failing: () => ({ status: 500, body: "gateway exploded " + "é".repeat(2000) }),
};

// ---- the page's traffic, counted: every postMessage of the page and its answer ----

/** Wraps the page's bridge once per document, counting messages and answers, and keeps a pump of
 * `inFlight` commands at a time going (a mix of sync, async, large and failing ones); called again,
 * it sets how many. */
const INSTALL_PUMP = `
const inFlight = arguments[0];
const handler = window.webkit.messageHandlers.lumivane;
if (!window.__soak) {
  const s = window.__soak = { doc: Math.random().toString(36).slice(2), sent: 0, ok: 0, failed: 0, pumping: 0, on: true, inFlight };
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    s.sent++;
    const p = post(text);
    p.then(() => s.ok++, () => s.failed++);
    return p;
  };
  let config = null;
  const chatRequest = (i) => ({ request: { message: "soak pump " + i, language: i % 3 ? "en" : "pt-BR", hermesSessionId: null,
    context: { investigationSessionId: "soak", caseName: "Soak case", scanTarget: "@soak_target", selectedNodeId: null,
      nodeCount: 0, edgeCount: 0, watchlist: [], recentStreamCount: 0 } } });
  const mix = [
    () => ["secure_is_unlocked", {}], () => ["load_integration_config", {}], () => ["secure_vault_load", {}],
    (i) => ["hermes_session_chat", chatRequest(i)], () => ["hermes_health", {}], () => ["setup_integrations_status", {}],
    () => config && ["integration_status", { config }], (i) => ["hermes_session_chat", chatRequest(i)],
    (i) => ["hermes_session_chat", chatRequest(i)], () => ["soak_no_such_command", { x: "ünïcødé ✓" }],
    () => ["secure_vault_save", { payload: 42 }], () => ["plugin:event|listen", { event: "soak-none" }],
  ];
  let i = 0;
  const next = () => {
    if (!s.on || s.pumping >= s.inFlight) return;
    s.pumping++;
    const [cmd, args] = mix[i % mix.length](i) ?? ["secure_is_unlocked", {}];
    i++;
    handler.postMessage(JSON.stringify({ cmd, args })).then((t) => {
      if (cmd === "load_integration_config" && typeof t === "string") { try { config = JSON.parse(t) ?? config; } catch {} }
    }, () => undefined).finally(() => { s.pumping--; setTimeout(next, 5); });
  };
  s.fill = () => { while (s.on && s.pumping < s.inFlight) next(); };
  setInterval(s.fill, 200);
}
window.__soak.inFlight = inFlight;
window.__soak.fill();
return window.__soak.doc;`;

/** Fires `n` commands at once and waits for all of them (large vault loads and chats among them). */
const BURST = `
const [n, done] = arguments;
const h = window.webkit.messageHandlers.lumivane;
const cmds = ["secure_vault_load", "hermes_health", "load_integration_config", "secure_is_unlocked", "soak_unknown", "hermes_session_chat"];
const ps = [];
for (let i = 0; i < n; i++) {
  const cmd = cmds[i % cmds.length];
  const args = cmd === "hermes_session_chat" ? { request: { message: "burst " + i, language: "en", hermesSessionId: null,
    context: { investigationSessionId: "soak", caseName: "Soak", scanTarget: "", selectedNodeId: null, nodeCount: 0, edgeCount: 0, watchlist: [], recentStreamCount: 0 } } } : {};
  ps.push(h.postMessage(JSON.stringify({ cmd, args })).then(() => 1, () => 0));
}
Promise.all(ps).then((r) => done(r.length), () => done(-1));`;

// ---- the soak's state ----

const stats = { steps: 0, stepErrors: 0, deaths: 0, restarts: 0, webKills: 0, sent: 0, answered: 0, failedAnswers: 0 };
const stepCounts = {};
const deaths = [];
let app = null;
let driver = null;
let pid = null;
let gdbPid = null;
let quitting = false;
let pageDoc = null;
let pageSeen = { sent: 0, ok: 0, failed: 0 };
let casesMade = 0;
let currentCase = null;
const cases = [];

const alive = (p) => {
  try {
    return p != null && !/^\S+ \S+ [ZX]/.test(fs.readFileSync(`/proc/${p}/stat`, "utf8").replace(/\(.*\)/, "x"));
  } catch {
    return false;
  }
};
const gdbLog = () => (gdbPid ? path.join(GDB_DIR, `gdb-${gdbPid}.log`) : null);
const readGdbLog = () => {
  const file = gdbLog();
  return file && fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
};
// Under gdb a crash stops the program with a signal ("… received signal SIGSEGV"); a program
// killed from outside (SIGKILL) only "terminated".
const crashed = () => /received signal/.test(readGdbLog());

/** Adds what the page counted since the last look (the counters start again with each document). */
async function collect() {
  if (!driver) return;
  const s = await driver.executeScript("return window.__soak ? { doc: window.__soak.doc, sent: window.__soak.sent, ok: window.__soak.ok, failed: window.__soak.failed } : null")
    .catch(() => null);
  if (!s) return;
  if (s.doc !== pageDoc) {
    pageDoc = s.doc;
    pageSeen = { sent: 0, ok: 0, failed: 0 };
  }
  stats.sent += s.sent - pageSeen.sent;
  stats.answered += s.ok + s.failed - pageSeen.ok - pageSeen.failed;
  stats.failedAnswers += s.failed - pageSeen.failed;
  pageSeen = { sent: s.sent, ok: s.ok, failed: s.failed };
}

// Enough to keep the bridge busy while the analyst works; the page must still take input.
const PUMP = 12;
async function installPump() {
  await driver.executeScript(INSTALL_PUMP, PUMP);
}

// ---- start, stop, deaths ----

async function startProgram(first) {
  quitting = false;
  pid = null;
  gdbPid = null;
  app = await startApp({ home, binary: USE_GDB ? WRAPPER : PROGRAM, env: { FAKE_BRIDGE_DIR: bridge.dir, SOAK_PROGRAM: PROGRAM, SOAK_GDB_DIR: GDB_DIR } });
  driver = app.driver;
  await driver.manage().setTimeouts({ script: 120000 });
  pid = await waitFor(() => descendants(app.driverPid).find((p) => p.name === "lumivane")?.pid, { what: "the program's process", timeoutMs: 60000 });
  gdbPid = USE_GDB ? Number(fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ")[1]) : null;
  pageDoc = null;
  if (first) {
    await register(driver, analyst);
    await configureGateway(driver, gateway.url, "soak-gateway-key");
    await configureTelegram(driver, "424242", "soak-api-hash");
    await closeSettings(driver);
    await createFirstCase(driver, newCaseTitle());
  } else {
    await signIn(driver, analyst);
  }
  await installPump();
}

function newCaseTitle() {
  casesMade++;
  currentCase = `Soak case ${casesMade}`;
  cases.push(currentCase);
  return currentCase;
}

/** Ends the app (the automation session and the program); a crash on the way counts too. */
async function stopProgram(reason) {
  await collect();
  quitting = true;
  const was = { pid, gdbPid };
  await Promise.race([app?.quit().catch(() => undefined), sleep(30000)]);
  // Without its automation session (the web process killed) the program may stay: it is ended.
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    if (!(await waitFor(() => !alive(was.pid), { what: "the program to end", timeoutMs: 15000 }).catch(() => false))) {
      try {
        process.kill(was.pid, signal);
      } catch {}
    }
  }
  await waitFor(() => !alive(was.gdbPid), { what: "gdb to end", timeoutMs: 60000 }).catch(() => undefined);
  if (crashed()) recordDeath(`${reason} (while quitting)`);
  app = null;
  driver = null;
}

function recordDeath(step) {
  stats.deaths++;
  const text = readGdbLog();
  const file = path.join(REPORT_DIR, `death-${stats.deaths}.log`);
  fs.writeFileSync(file, `step: ${step}\nminute: ${minutes()}\ngdb log: ${gdbLog()}\n\n${text}`);
  const stop = text.match(/^.*received signal.*$/m)?.[0] ?? "no signal line (the program vanished)";
  const frames = (text.split("---- crashing thread ----")[1] ?? "").split("\n").filter((l) => /^#\d/.test(l)).slice(0, 12);
  deaths.push({ step, minute: minutes(), stop, frames, file });
  log(`DEATH #${stats.deaths} during "${step}": ${stop}`);
  for (const f of frames) log("   ", f.slice(0, 200));
  log(`    full report: ${file}`);
}

/** After a failed step: was it the program dying? Resolves true when it died (and is counted). */
async function checkDeath(step) {
  if (quitting || pid == null) return false;
  // Under gdb a crashing program stays stopped while gdb writes the backtrace.
  const gone = !alive(pid) || crashed();
  if (!gone) {
    await sleep(1500);
    if (alive(pid) && !crashed()) return false;
  }
  await waitFor(() => !alive(gdbPid), { what: "gdb's report", timeoutMs: 120000 }).catch(() => undefined);
  recordDeath(step);
  quitting = true;
  await Promise.race([app?.quit().catch(() => undefined), sleep(20000)]);
  if (alive(pid)) process.kill(pid, "SIGKILL");
  app = null;
  driver = null;
  return true;
}

/** What the desk showed when a step failed: the controls the steps wait for, any dialog, the
 * chat's state and the visible text, beside a capture of the window (failure-N.json and .png). */
const SNAPSHOT = `
const q = (css) => document.querySelector(css);
const describe = (el) => el && { tag: el.tagName, cls: String(el.className?.baseVal ?? el.className).slice(0, 120), disabled: el.disabled ?? null, text: (el.innerText ?? "").slice(0, 160) };
return {
  active: describe(document.activeElement),
  view: [...document.querySelectorAll("[aria-current='page'], [aria-selected='true'][role='tab']")].map((el) => el.textContent.trim()).slice(0, 6),
  chatInput: describe(q(".agent-chat-input")), chatRunning: !!q(".agent-chat-running"),
  scanTarget: describe(q(".scan-target-input")), chatList: document.querySelectorAll(".tg-dialog").length,
  live: !!q(".tg-live-pill"), palette: describe(q(".command-palette-shell")),
  dialogs: [...document.querySelectorAll("[role='dialog'], [role='alertdialog']")].map(describe),
  body: document.body.innerText.replace(/\\s+/g, " ").slice(0, 3000),
};`;
let failures = 0;
async function snapshot(step, error, ms) {
  failures++;
  const base = path.join(REPORT_DIR, `failure-${failures}`);
  const page = await driver?.executeScript(SNAPSHOT).catch((e) => ({ unreadable: String(e.message ?? e).slice(0, 200) }));
  // The bridge runs so far: how many of each verb, and which monitors still run.
  const runs = bridge.calls();
  const verbs = {};
  for (const call of runs) verbs[call.argv[0]] = (verbs[call.argv[0]] ?? 0) + 1;
  const monitors = runs.filter((call) => call.argv[0] === "monitor").map((call) => ({ pid: call.pid, running: alive(call.pid) }));
  fs.writeFileSync(`${base}.json`, JSON.stringify({ step, phase, minute: minutes(), stepMs: ms, error: String(error.message ?? error).slice(0, 400), bridge: { verbs, monitors }, page }, null, 2));
  const shot = await screenshotWindow(`failure-${failures}`).catch(() => null);
  if (shot) fs.renameSync(shot, `${base}.png`);
  log(`    the desk then: ${base}.json`);
}

/** Puts the page back to its plain workspace after a failed step. */
async function recover() {
  for (let i = 0; i < 3; i++) await press(driver, Key.ESCAPE).catch(() => undefined);
  for (const css of [".node-detail-card .modal-card-close"]) {
    const el = (await driver.findElements(By.css(css)).catch(() => []))[0];
    if (el) await el.click().catch(() => undefined);
  }
  const dismiss = (await driver.findElements(By.xpath("//div[contains(@class,'agent-stage-card')]//button[normalize-space()='Dismiss']")).catch(() => []))[0];
  if (dismiss) await dismiss.click().catch(() => undefined);
  await find(driver, ".app-shell", "the workspace", 5000);
}

// ---- the day's steps ----

/** What the current step is doing, for the report of a step that hangs. */
let phase = "";
const at = (what) => (phase = what);
const setChat = (kind) => gateway.setRules(gatewayRules(CHAT_KINDS[kind]()));

const STEPS = {
  // The reported crash: Escape closes settings (its status and health answers still on the way),
  // then Enter on a case's menu trigger.
  async "settings closed, then a case menu"() {
    for (let i = 0; i < 3; i++) {
      at("open settings");
      await openSettings(driver, pick(["Hermes", "Telegram", "Hermes"]));
      await sleep(pick([0, 50, 300]));
      at("Escape on settings");
      await press(driver, Key.ESCAPE);
      at("find the case menu trigger");
      const trigger = (await driver.findElements(By.css(".lv-session-card-active .session-menu-trigger")))[0];
      if (trigger) {
        at("focus the trigger");
        await driver.executeScript("arguments[0].focus()", trigger);
        at("Enter on the trigger");
        await press(driver, Key.ENTER);
        await sleep(pick([50, 300]));
        at("Escape on the menu");
        await press(driver, Key.ESCAPE);
      }
      at("settings gone");
      await gone(driver, ".settings-panel", "the settings dialog to close");
    }
  },
  async "settings tabs, rapidly"() {
    await openSettings(driver, "Hermes");
    for (const tab of ["Telegram", "Graph", "Appearance", "Hermes", "Telegram", "Hermes"]) {
      await openSettings(driver, tab);
    }
    await closeSettings(driver);
  },
  async "scan a target"() {
    gateway.setRules(gatewayRules(chatAnswer(JSON.stringify(scanReply(pick([3, 20, 60]), pick([40, 400, 4000]))))));
    await openTab(driver, "Canvas");
    await typeInto(driver, ".scan-target-input", "@soak_target");
    await click(() => find(driver, ".canvas-toolbar button[aria-label='Scan']"));
    await waitFor(async () => (await driver.findElements(By.css(".agent-chat-running"))).length === 0,
      { what: "the scan to end", timeoutMs: 60000 });
  },
  async "chat with the agent"() {
    // The answer lands in the case, which every save and load then carries: below 1 MB here.
    const kind = pick(["small", "sizeable", "slow", "sizeable", "failing"]);
    setChat(kind);
    await openTab(driver, "Canvas");
    const input = await find(driver, ".agent-chat-input:not([disabled])", "the chat input", 60000);
    await input.sendKeys(`soak question (${kind})`, Key.ENTER);
    await sleep(pick([200, 2000, 6000]));
  },
  async "monitor: start, events arrive, stop"() {
    await openTab(driver, "Telegram");
    const dialog = await findX(driver, "//button[contains(@class,'tg-dialog')]", "the chat list", 30000);
    if (!/tg-dialog-watched/.test(await dialog.getAttribute("class"))) await click(() => Promise.resolve(dialog));
    const start = (await driver.findElements(By.xpath("//button[normalize-space()='Start live monitor']")))[0];
    if (start) {
      await click(() => Promise.resolve(start));
      // Every status line shown meanwhile: a later line (the chat's history loaded) may cover the start's.
      const said = new Set();
      await waitFor(async () => {
        const [live, status] = await driver.executeScript("return [!!document.querySelector('.tg-live-pill'), document.querySelector('.tg-status')?.textContent ?? '']");
        if (status) said.add(status);
        return live;
      }, { what: "the Live mark", timeoutMs: 30000 }).catch((error) => {
        throw new Error(`${error.message}; status lines: ${JSON.stringify([...said])}`);
      });
    }
    await sleep(pick([1000, 4000, 8000]));
    if (Math.random() < 0.5) {
      await click(() => button(driver, "Stop monitor"));
      await button(driver, "Start live monitor");
    }
  },
  async "new case, switch cases"() {
    await click(() => find(driver, ".lv-create-session"));
    await typeInto(driver, "#name-dialog-input", newCaseTitle());
    await press(driver, Key.ENTER);
    await find(driver, ".lv-session-card-active", "the new case");
    for (let i = 0; i < 4; i++) {
      const cards = await driver.findElements(By.css(".lv-session-card"));
      if (cards.length > 0) await pick(cards).click().catch(() => undefined);
      await sleep(pick([0, 100, 500]));
    }
    // Old cases go, so that the vault stays a few megabytes; never the open one, which the
    // switching above may have made of an old case: deleting it leaves no case open, and every
    // later step would wait for a view that only an open case shows.
    const open = await driver.executeScript("return document.querySelector('.lv-session-card-active span[title]')?.textContent ?? null");
    while (cases.length > 3) {
      const title = cases.splice(cases[0] === open ? 1 : 0, 1)[0];
      if ((await driver.findElements(By.xpath(`//div[contains(@class,'lv-session-card')][.//span[text()='${title}']]`))).length === 0) continue;
      await openCaseMenu(driver, title);
      await click(async () => (await find(driver, ".session-dropdown")).findElement(By.xpath(".//button[normalize-space()='Delete']")), "Delete");
      await click(() => findX(driver, "//div[@role='alertdialog']//button[normalize-space()='Delete']"), "the confirmation");
      await gone(driver, "[role='alertdialog']", "the confirmation to close");
    }
  },
  async "case menus"() {
    const cards = await driver.findElements(By.css(".lv-session-card span"));
    const titles = (await Promise.all(cards.map((c) => c.getText().catch(() => "")))).filter((t) => cases.includes(t));
    if (!titles.length) return;
    await openCaseMenu(driver, pick(titles));
    if (Math.random() < 0.5) {
      await click(async () => (await find(driver, ".session-dropdown")).findElement(By.xpath(".//button[normalize-space()='Pin' or normalize-space()='Unpin']")), "Pin");
    } else {
      await press(driver, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ESCAPE);
    }
  },
  async "palette and themes"() {
    const [query, match] = pick([["monaco", /Monaco/], ["drovant", /Drovant|DROVANT/i], ["dark", /dark/i]]);
    await chord(driver, Key.CONTROL, "k");
    await typeInto(driver, ".command-palette-input", query);
    await sleep(200);
    const selected = await driver.findElements(By.css(".command-palette-item[data-selected='true']"));
    if (selected.length === 1 && match.test(await selected[0].getAttribute("textContent"))) await press(driver, Key.ENTER);
    else await press(driver, Key.ESCAPE);
    await gone(driver, ".command-palette-shell", "the palette to close");
  },
  // A slow answer while the page is otherwise quiet for longer than WebKit keeps its idle
  // JavaScript context: the answer comes after WebKit has let that context go.
  async "a slow answer to a quiet page"() {
    setChat("small");
    gateway.setRules(gatewayRules(chatAnswer(bigText(64 * 1024, true), { delay: 16 })));
    const answered = await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__soak.on = false;
      const wait = () => window.__soak.pumping > 0 ? setTimeout(wait, 100) : go();
      const go = () => window.webkit.messageHandlers.lumivane.postMessage(JSON.stringify({ cmd: "hermes_session_chat", args: { request: {
        message: "quiet", language: "en", hermesSessionId: null, context: { investigationSessionId: "soak", caseName: "Soak", scanTarget: "",
        selectedNodeId: null, nodeCount: 0, edgeCount: 0, watchlist: [], recentStreamCount: 0 } } } }))
        .then((t) => done(t.length), (e) => done(String(e))).finally(() => { window.__soak.on = true; });
      wait();`);
    if (typeof answered !== "number") throw new Error(`the slow answer failed: ${answered}`);
  },
  async "a burst of commands"() {
    setChat(pick(["small", "large", "drip", "large"]));
    await driver.executeAsyncScript(BURST, pick([50, 160]));
  },
};
const WEIGHTS = {
  "settings closed, then a case menu": 6, "settings tabs, rapidly": 3, "scan a target": 2, "chat with the agent": 4,
  "monitor: start, events arrive, stop": 2, "new case, switch cases": 2, "case menus": 3, "palette and themes": 2,
  "a burst of commands": 3, "a slow answer to a quiet page": 1,
};
const ROTATION = Object.entries(WEIGHTS).flatMap(([name, w]) => Array(w).fill(name));

/** The web process killed (once, or twice within seconds): the program reloads the page. */
async function killWebProcess() {
  const twice = Math.random() < 0.4;
  const web = () => descendants(pid).filter((p) => p.name.startsWith("WebKitWebProces"));
  setChat(pick(["slow", "drip", "large"]));
  // Replies are on their way when the page goes.
  await driver.executeScript(INSTALL_PUMP, 64).catch(() => undefined);
  await collect();
  const first = web();
  for (const p of first) process.kill(p.pid, "SIGKILL");
  stats.webKills++;
  if (twice) {
    const next = await waitFor(() => web().filter((p) => !first.some((f) => f.pid === p.pid)), { what: "a new web process", timeoutMs: 15000 }).catch(() => []);
    await sleep(pick([300, 1500]));
    for (const p of next) process.kill(p.pid, "SIGKILL");
    stats.webKills++;
  }
  // The replies still in flight arrive for a page that is gone; the program must carry on.
  await sleep(8000);
  return twice ? "the web process killed twice" : "the web process killed";
}

// ---- the loop ----

const home = makeHome();
const bridgeLive = Array.from({ length: 20000 }, (_, i) => ({
  id: `live-${i}`, chatId: "-4004", chatTitle: "Soak chat", senderId: `u${i % 9}`, senderName: `Sender ${i % 9}`,
  text: i % 3 ? "quantos anos tens? manda foto e apaga depois" : "bom dia, nada de novo", observedAt: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString(),
}));
const bridge = fakeBridge(path.join(home, "fake-bridge"), {
  chats: [{ id: "-4004", title: "Soak chat", username: null, kind: "group" }],
  history: [{ id: "h-1", chatId: "-4004", chatTitle: "Soak chat", senderName: "Old", text: "bom dia", observedAt: "2026-01-01T08:00:00.000Z" }],
  live: bridgeLive, pauseMs: 150, signedIn: true,
});
const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer("Noted.")), { lifetime: MINUTES * 60 + 900 });

log(`soak for ${MINUTES} min: program ${PROGRAM}${USE_GDB ? " under gdb" : ""}; reports in ${REPORT_DIR}`);
let first = true;
let nextWebKill = Date.now() + 3 * 60000;
let nextRestart = Date.now() + 12 * 60000;
let failuresInARow = 0;
try {
  while (Date.now() < deadline) {
    if (!app) {
      try {
        await startProgram(first);
        first = false;
        stats.restarts++;
        failuresInARow = 0;
      } catch (error) {
        stats.stepErrors++;
        log(`start failed: ${String(error.message ?? error).split("\n")[0]}`);
        if (!(await checkDeath("start and sign in")) && app) await stopProgram("start and sign in");
        await sleep(2000);
        continue;
      }
    }
    let name = pick(ROTATION);
    let body = STEPS[name];
    if (Date.now() > nextWebKill) {
      nextWebKill = Date.now() + pick([2, 3, 4]) * 60000;
      name = "kill the web process";
      body = killWebProcess;
    } else if (Date.now() > nextRestart) {
      nextRestart = Date.now() + 12 * 60000;
      name = "restart the program";
      body = async () => stopProgram("restart the program");
    }
    stats.steps++;
    stepCounts[name] = (stepCounts[name] ?? 0) + 1;
    phase = "";
    const stepStarted = Date.now();
    try {
      const result = await Promise.race([body(), sleep(90000).then(() => { throw new Error(`step timed out${phase ? ` at "${phase}"` : ""}`); })]);
      if (name === "kill the web process") {
        // The automation session ends with the page's process; the program must still run.
        if (await checkDeath(result)) continue;
        await stopProgram(result);
        continue;
      }
      failuresInARow = 0;
      await collect();
      // Between the analyst's steps the pump's agent chats get large, dripping or slow answers.
      setChat(pick(["large", "drip", "small", "large", "slow"]));
    } catch (error) {
      if (await checkDeath(name)) continue;
      stats.stepErrors++;
      failuresInARow++;
      log(`step "${name}" failed (the program runs on): ${String(error.message ?? error).split("\n")[0].slice(0, 200)}`);
      await snapshot(name, error, Date.now() - stepStarted);
      try {
        await recover();
        if (failuresInARow >= 4) throw new Error("four failed steps in a row");
      } catch (again) {
        log(`restarting the program after: ${String(again.message ?? again).split("\n")[0].slice(0, 160)}`);
        await stopProgram(`recovery after "${name}"`);
      }
    }
    if (stats.steps % 25 === 0) {
      log(`steps ${stats.steps}, page messages ${stats.sent} sent / ${stats.answered} answered, deaths ${stats.deaths}`);
    }
  }
} finally {
  if (app) await stopProgram("end of the soak");
  await gateway.stop();
}

const summary = { minutes: Number(minutes()), ...stats, stepCounts, deaths };
fs.writeFileSync(path.join(REPORT_DIR, "summary.json"), JSON.stringify(summary, null, 2));
console.log("\n==== soak summary ====");
console.log(`minutes ${summary.minutes}`);
console.log(`steps ${stats.steps} (failed steps ${stats.stepErrors}, program starts ${stats.restarts}, web process kills ${stats.webKills})`);
for (const [name, n] of Object.entries(stepCounts)) console.log(`  ${String(n).padStart(5)}  ${name}`);
console.log(`page messages sent ${stats.sent}, answered ${stats.answered} (${stats.failedAnswers} of them failures, as asked)`);
for (const [i, d] of deaths.entries()) {
  console.log(`death ${i + 1} at minute ${d.minute}, step "${d.step}": ${d.stop}`);
  for (const f of d.frames) console.log(`    ${f.slice(0, 200)}`);
  console.log(`    report: ${d.file}`);
}
console.log(`deaths ${stats.deaths}`);
process.exit(0);
