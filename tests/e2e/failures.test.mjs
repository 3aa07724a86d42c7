// A day where things go wrong and nothing is lost: the gateway dies in the middle of a scan, the
// Telegram bridge dies in the middle of the monitor, the program is killed while it saves, and
// the web process of the signed-in page is killed under the window with the case open.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  FAKES_BIN, alive, descendants, makeHome, programPid, run, screenshotDrawn, screenshotWindow, startApp, visibleWindows, waitFor,
} from "./harness.mjs";
import {
  By, Key, button, click, configureGateway, configureTelegram, createFirstCase, find, findX, gone, openTab,
  register, signIn, signInByKeyboard, stepper, storedCases, telegramCards, textOf, typeInto, waitForStoredCase,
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
/** Two captures of the window show the same screen when fewer pixels than this differ (1 %: a caret, a focus ring). */
const SAME_SCREEN = 1440 * 900 * 0.01;
/** How many pixels of two captures of the window differ by more than a slight shade. */
async function pixelsApart(a, b) {
  assert.ok(a && b, "ImageMagick captures the window");
  try {
    await run("compare", ["-metric", "AE", "-fuzz", "10%", a, b, "null:"]);
    return 0;
  } catch (error) {
    if (error.code !== 1) throw error; // 1: the images differ; 2: compare failed
    return parseFloat(error.stderr);
  }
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
  let signInScreen = null; // the sign-in screen as a start of the program draws it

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
      await find(driver, ".auth-panel", "the sign-in screen");
      signInScreen = await screenshotDrawn("failures-04-sign-in");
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

    await step("the web process of the signed-in page dies with the case open: the window comes back on the sign-in screen and the case is whole", async () => {
      const program = await programPid(app);
      const [window] = await visibleWindows(program);
      await storeQuiet(storeLog(home)); // what the open case holds is saved
      saved = keep(await theCase(driver));
      const first = webProcesses(program);
      assert.equal(first.length, 1, "one web process");
      await shot("05-case-open-before-web-process-kill");
      for (const p of first) process.kill(p.pid, "SIGKILL");
      await waitFor(() => webProcesses(program).some((p) => !first.some((f) => f.pid === p.pid)),
        { what: "a new web process loading the page (the window stays frozen on its last frame otherwise)", timeoutMs: 15000 });
      // The automation session ends with its page's process: the window is watched from X, and
      // the analyst signs in again by keyboard.
      const back = await screenshotDrawn("failures-06-web-process-back");
      const apart = await pixelsApart(back, signInScreen);
      assert.ok(apart < SAME_SCREEN, `the window shows the sign-in screen (${apart} pixels differ from it)`);
      assert.deepEqual(await visibleWindows(program), [window], "the same window stays");
      assert.ok(alive(program), "the program still runs");
      await signInByKeyboard(window, analyst);
      await waitFor(async () => (await pixelsApart(await screenshotWindow("failures-07-signed-in-again"), signInScreen)) > SAME_SCREEN,
        { what: "the workspace in place of the sign-in screen", timeoutMs: 30000 });
      await storeQuiet(storeLog(home)); // a save the reloaded page makes is done
      await screenshotWindow("failures-07-signed-in-again");
      process.kill(program, "SIGTERM");
      await waitFor(() => !alive(program), { what: "the program to end" });
      await app.quit().catch(() => undefined);

      // The case and its content, as the next start finds them.
      app = await start();
      driver = app.driver;
      await signIn(driver, analyst);
      await findX(driver, `//div[contains(@class,'lv-session-card')][.//span[text()='${TITLE}']]`, "the case in the list");
      const stored = await theCase(driver);
      assert.deepEqual(keep(stored), saved, "the case is whole");
      await waitFor(async () => (await (await find(driver, ".scan-target-input")).getAttribute("value")) === stored.scanTarget,
        { what: "the case open again" });
      await shot("08-after-web-process-kill");
    });
  } finally {
    await app?.quit().catch(() => undefined);
    await gateway.stop();
  }
});
