// A day where things go wrong and nothing is lost: the gateway dies in the middle of a scan, the
// Telegram bridge dies in the middle of the monitor, the program is killed while it saves, and
// the web process is killed under the window.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  FAKES_BIN, descendants, launch, makeHome, programPid, screenshotDrawn, startApp, visibleWindows, waitFor,
} from "./harness.mjs";
import {
  By, Key, button, click, configureGateway, configureTelegram, createFirstCase, find, findX, gone, openTab,
  register, signIn, stepper, storedCases, telegramCards, textOf, typeInto, waitForStoredCase,
} from "./page.mjs";
import { chatAnswer, fakeBridge, gatewayRules, startFakeGateway } from "./fakes.mjs";

const T = { timeout: 240000 };
const analyst = { name: "Bruno Costa", email: "bruno@example.org", passcode: "stormy night 7" };
const TITLE = "Pier lookout";

const SCAN_REPLY = {
  nodes: [
    { id: "acct-pier", type: "account", data: { label: "@pier_boy", platform: "Instagram", risk: "medium", signals: 2, isPrimary: true } },
    { id: "kw-secret", type: "keyword", data: { label: "Secrecy", keywords: ["segredo"], count: 3 } },
  ],
  edges: [{ id: "e-pier", source: "acct-pier", target: "kw-secret", label: "uses" }],
  riskReview: { score: 41, confidence: "medium", groomingIndicators: ["Secrecy"] },
};
const CHAT = { id: "-2002", title: "Pier chat", username: null, kind: "group" };
const LIVE = [
  { id: "p1", chatId: "-2002", chatTitle: "Pier chat", senderId: "u7", senderName: "Leo", text: "apaga depois", observedAt: "2026-02-01T10:00:00.000Z" },
];

/** What must survive: the case's graph, stream and review, as the secure store holds them. */
const keep = (c) => ({
  nodes: c.nodes.map((n) => n.id).sort(),
  edges: c.edges.map((e) => e.id).sort(),
  stream: (c.monitorStreams?.telegram ?? []).map((m) => m.id).sort(),
  review: c.riskReview?.score ?? null,
});
/** The secure store's write-ahead log: the store keeps its connection open, and every save writes here first. */
const storeLog = (home) => path.join(home, ".lumivane", "workspace.db-wal");
/** The log's size and change time, or null while it does not exist. */
const logMark = (file) => {
  try {
    const s = fs.statSync(file, { bigint: true });
    return `${s.size}:${s.mtimeNs}`;
  } catch {
    return null;
  }
};
/**
 * Watches the store's log for `seconds` from a helper of its own (so that the test can type
 * meanwhile) and kills the program (SIGKILL) the moment the log changes, that is, while a save is
 * being written. Resolves true when it killed, false when no save came.
 */
function killWhileWritingStore(pid, log, seconds) {
  const watcher = `
import os, signal, sys, time
pid, log, end = int(sys.argv[1]), sys.argv[2], time.time() + float(sys.argv[3])
def mark():
    try:
        s = os.stat(log)
        return (s.st_size, s.st_mtime_ns)
    except OSError:
        return None
start = mark()
while time.time() < end:
    if mark() != start:
        os.kill(pid, signal.SIGKILL)
        sys.exit(0)
    time.sleep(0.001)
sys.exit(1)`;
  const child = spawn("python3", ["-c", watcher, String(pid), log, String(seconds)], { stdio: "ignore" });
  return new Promise((resolve) => child.once("exit", (code) => resolve(code === 0)));
}
/** Waits until the store's log has not changed for longer than a save's 300 ms debounce: no save is on its way. */
async function storeQuiet(log) {
  let last = logMark(log);
  let since = Date.now();
  await waitFor(() => {
    const now = logMark(log);
    if (now !== last) [last, since] = [now, Date.now()];
    return Date.now() - since >= 600;
  }, { what: "the store quiet", intervalMs: 10 });
}
/** The page's web processes under the program. */
const webProcesses = (pid) => descendants(pid).filter((p) => p.name.startsWith("WebKitWebProces"));
const theCase = async (driver) => (await storedCases(driver)).find((c) => c.title === TITLE);
const graphNodeIds = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.react-flow__node')].map((n) => n.dataset.id).sort()");

test("the gateway and the bridge die, the program and the web process are killed: nothing is lost", T, async (t) => {
  const home = makeHome();
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer(JSON.stringify(SCAN_REPLY))));
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], live: LIVE, pauseMs: 200, signedIn: true });
  const start = () => startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  let app = await start();
  let driver = app.driver;
  const shot = (name) => app.screenshot(`failures-${name}`);
  const step = stepper(t, {
    onFail: async () => {
      if (!app) return;
      await app.screenshot("failures-FAILED").catch(() => undefined);
      console.log("page text at the failure:", await app.driver.executeScript("return document.body.innerText").catch(() => "?"));
    },
  });
  let saved = null;

  try {
    await step("a case with a scanned graph", async () => {
      await register(driver, analyst);
      await configureGateway(driver, gateway.url, "gw-failure-key");
      await configureTelegram(driver, "1122", "pier-hash");
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await createFirstCase(driver, TITLE);
      await typeInto(driver, ".scan-target-input", "@pier_boy");
      await click(() => find(driver, ".canvas-toolbar button[aria-label='Scan']"));
      await waitFor(async () => (await graphNodeIds(driver)).join() === "acct-pier,kw-secret", { what: "the first scan's graph", timeoutMs: 30000 });
      saved = keep(await waitForStoredCase(driver, (c) => c.title === TITLE && c.nodes.length === 2, "the scanned case saved"));
    });

    await step("the gateway stops answering mid-scan: the scan says so, the case is unchanged", async () => {
      // The second scan's answer never comes: the gateway dies while it holds the request.
      gateway.setRules(gatewayRules(chatAnswer(JSON.stringify(SCAN_REPLY), { delay: 60 })));
      await typeInto(driver, ".scan-target-input", "@pier_friend");
      await click(() => find(driver, ".canvas-toolbar button[aria-label='Scan']"));
      await waitFor(() => gateway.requests().some((r) => r.path.endsWith("/chat") && r.body.includes("@pier_friend")), { what: "the second scan at the gateway", timeoutMs: 20000 });
      await gateway.stop();
      await waitFor(async () => (await textOf(driver, ".agent-chat-log")) === "Gateway offline", { what: "the scan's failure in the log", timeoutMs: 30000 });
      await gone(driver, ".agent-chat-running", "the running line to go");
      await shot("01-gateway-died-mid-scan");
      // The scan's stage card stays open over the canvas (reported); the analyst dismisses it.
      if ((await driver.findElements(By.css(".agent-stage-card"))).length > 0) {
        await click(() => findX(driver, "//div[contains(@class,'agent-stage-card')]//button[normalize-space()='Dismiss']"));
        await gone(driver, ".agent-stage-card", "the stage card to close");
      }
      assert.deepEqual(await graphNodeIds(driver), saved.nodes);
      const stored = await theCase(driver);
      assert.deepEqual(keep(stored), saved, "the stored case is unchanged");
      assert.equal(stored.commandLog[0], "Gateway offline");
    });

    await step("the bridge dies mid-monitor: the tab stops showing Live", async () => {
      await openTab(driver, "Telegram");
      await click(() => findX(driver, "//button[contains(@class,'tg-dialog')]", "the chat list", 30000));
      await find(driver, ".tg-chip", "the watched chat");
      await findX(driver, "//p[@role='status'][normalize-space()='Chat history ingested into stream.']", "the history read");
      await click(() => button(driver, "Start live monitor"));
      await find(driver, ".tg-live-pill", "the Live mark");
      await waitFor(async () => (await telegramCards(driver)).length === 1, { what: "the live message", timeoutMs: 30000 });
      const monitor = await waitFor(() => bridge.calls().find((c) => c.argv[0] === "monitor"), { what: "the monitor's run" });
      await shot("02-monitor-live");
      process.kill(monitor.pid, "SIGKILL");
      await gone(driver, ".tg-live-pill", "the Live mark to go", 20000);
      await button(driver, "Start live monitor");
      assert.deepEqual((await telegramCards(driver)).map((c) => c.id), ["p1"], "the received message stays");
      await waitForStoredCase(driver, (c) => c.title === TITLE && c.telegram?.monitoringActive === false &&
        c.monitorStreams?.telegram?.length === 1, "the stopped monitor saved");
      await shot("03-bridge-died");
      saved = keep(await theCase(driver));
    });

    await step("the program is killed during a save: after a restart the last complete save loads", async () => {
      await openTab(driver, "Canvas");
      const before = (await theCase(driver)).scanTarget;
      // One burst of typing makes one save, 300 ms after the last key; the program is killed while
      // that save has the store's database open.
      const typed = "@pier_night_watch";
      const field = await find(driver, ".scan-target-input");
      const pid = await programPid(app);
      await storeQuiet(storeLog(home)); // earlier saves are done
      const killed = killWhileWritingStore(pid, storeLog(home), 10);
      // A save can start before the burst ends (the cleared field is a change too): the typing then
      // dies with the program.
      await field.clear().catch(() => undefined);
      await field.sendKeys(typed).catch(() => undefined);
      assert.ok(await killed, "the program was killed while it saved");
      await app.quit().catch(() => undefined);

      app = await start();
      driver = app.driver;
      await signIn(driver, analyst);
      const stored = await theCase(driver);
      assert.ok(stored, "the case loads");
      assert.deepEqual(keep(stored), saved, "the graph and the stream are whole");
      // The text before the burst, or the burst as far as one complete save took it.
      assert.ok(stored.scanTarget === before || (stored.scanTarget !== "" && typed.startsWith(stored.scanTarget)), `a complete save: ${stored.scanTarget}`);
      console.log(`after the kill the case holds the ${stored.scanTarget === typed ? "interrupted" : "previous"} save`);
      await waitFor(async () => (await (await find(driver, ".scan-target-input")).getAttribute("value")) === stored.scanTarget,
        { what: "the case drawn again" });
      await shot("04-after-kill-during-save");
    });

    await step("the web process is killed: the window comes back on the sign-in screen and no case is lost", async () => {
      // The automation session ends with its page's process, so the program runs on its own here,
      // watched from X and /proc.
      await app.quit();
      app = null;
      const own = launch({ home });
      try {
        const [window] = await waitFor(async () => {
          const ids = await visibleWindows(own.child.pid);
          return ids.length === 1 && ids;
        }, { what: "the window" });
        const first = await waitFor(() => {
          const web = webProcesses(own.child.pid);
          return web.length > 0 && web;
        }, { what: "the page's web process" });
        await screenshotDrawn("failures-05-before-web-process-kill");
        for (const p of first) process.kill(p.pid, "SIGKILL");
        await waitFor(() => webProcesses(own.child.pid).some((p) => !first.some((f) => f.pid === p.pid)),
          { what: "a new web process loading the page (the window stays frozen on its last frame otherwise)", timeoutMs: 15000 });
        await screenshotDrawn("failures-06-web-process-back");
        assert.deepEqual(await visibleWindows(own.child.pid), [window], "the same window stays");
        assert.equal(own.child.exitCode, null, "the program still runs");
      } finally {
        own.child.kill("SIGTERM");
        await own.exited;
      }
      app = await start();
      driver = app.driver;
      await signIn(driver, analyst);
      await findX(driver, `//div[contains(@class,'lv-session-card')][.//span[text()='${TITLE}']]`, "the case in the list");
      assert.deepEqual(keep(await theCase(driver)), saved);
      await shot("07-after-web-process-kill");
    });
  } finally {
    await app?.quit().catch(() => undefined);
    await gateway.stop();
  }
});
