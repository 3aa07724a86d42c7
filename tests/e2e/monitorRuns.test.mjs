// The Live mark shows exactly where a monitor runs, whichever page started it: a start in a case
// whose monitor an earlier page started (that page died before the save that carried the flag), and
// a case stored Live when the program starts again (its monitor ended with the program). Each prints
// what the bridge sent, what the case holds, what the drop line counts and what the window showed.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {
  FAKES_BIN, alive, call, descendants, makeHome, programPid, run, screenshotDrawn, screenshotWindow, sleep, startApp, visibleWindows,
  waitFor,
} from "./harness.mjs";
import {
  analyst, click, find, findX, openCase, openTab, signIn, signInByKeyboard, storedCasesSettled, streamTally, watchFirstChat,
} from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 240000 };
const CHAT = { id: "-6006", title: "Quay chat", username: null, kind: "group" };
const SENT = 40;
const PAUSE_MS = 80;
const live = Array.from({ length: SENT }, (_, i) => ({
  id: `r${i}`, chatId: CHAT.id, chatTitle: CHAT.title, senderId: "u1", senderName: "Rui", text: `update ${i}`,
  observedAt: new Date(Date.UTC(2026, 2, 1, 9, 0, i)).toISOString(),
}));

const startButton = (driver) => findX(driver, "//button[normalize-space()='Start live monitor']", "the Start button");
/** What the Telegram tab shows of the monitor: the Live mark, Stop, Start, and its status lines. */
const monitorShown = (driver) => driver.executeScript(`return {
  live: !!document.querySelector('.tg-live-pill'),
  stop: [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Stop monitor'),
  start: [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Start live monitor'),
  status: [...document.querySelectorAll('.tg-status')].map((p) => p.textContent),
}`);
/** Pixels of the Start button's fill in the monitor panel's footer of a capture (1440×900, the
 *  default theme): the page that came back cannot be asked, only looked at. */
async function startButtonPixels(file) {
  const { stdout } = await run("convert", [file, "-crop", "320x110+268+790", "+repage", "-fuzz", "3%",
    "-fill", "black", "+opaque", "#FF3D00", "-fill", "white", "-opaque", "#FF3D00", "-colorspace", "gray", "-format", "%[fx:round(mean*w*h)]", "info:"]);
  return Number(stdout);
}
const monitorsRunning = (bridge) => bridge.calls().filter((c) => c.argv[0] === "monitor" && alive(c.pid)).length;

async function report(driver, bridge, title, sent) {
  const stored = (await storedCasesSettled(driver)).find((c) => c.title === title);
  const { held, counted } = streamTally(stored, live.map((m) => m.id));
  const shown = await monitorShown(driver);
  // A message two monitors both sent is stored twice and drawn once: the distinct ones are counted.
  console.log(`sent ${sent}, the case holds ${new Set(held).size} (${held.length} with repeats), the drop line counts ${counted}; ` +
    `the window showed ${JSON.stringify(shown)}; stored Live ${stored?.telegram?.monitoringActive}; monitors running ${monitorsRunning(bridge)}`);
  return { stored, held, counted, shown };
}

test("a start in a case whose monitor an earlier page started shows Live and Stop while the new monitor streams", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], live, pauseMs: PAUSE_MS, signedIn: true });
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    await watchFirstChat(driver, "Harbour");
    const [harbour] = await storedCasesSettled(driver);
    // The earlier page's start: its monitor runs for Harbour, and no save of this page says so.
    const earlier = await call(driver, "telegram_start_monitor",
      { request: { sessionId: harbour.id, chatIds: [CHAT.id], apiId: "12345", apiHash: "abcdef" } });
    assert.equal(earlier.ok, true, earlier.error);
    await waitFor(() => monitorsRunning(bridge) === 1, { what: "the earlier page's monitor to run" });

    // The analyst starts Harbour's monitor: it replaces the earlier one, whose end comes meanwhile.
    await click(() => startButton(driver), "Start in Harbour");
    await find(driver, ".tg-live-pill", "the Live mark in Harbour");
    await sleep(1500);
    const shown = await monitorShown(driver);
    assert.deepEqual([shown.live, shown.stop, shown.start], [true, true, false], "Live and Stop, no Start, a second after the start");
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.tg-count')?.textContent")) === `${SENT} messages`,
      { what: "the new monitor's messages", timeoutMs: SENT * PAUSE_MS * 3 + 20000 });
    await app.screenshot("monitor-runs-replaced-earlier");
    // The earlier monitor's first messages came too: the new one sends the same again.
    const { held, counted } = await report(driver, bridge, "Harbour", SENT);
    assert.equal(new Set(held).size + counted, SENT, "what the bridge sent is held or counted");
    assert.equal(monitorsRunning(bridge), 1, "one monitor runs");

    await click(() => findX(driver, "//button[normalize-space()='Stop monitor']"), "Stop");
    await startButton(driver);
    await waitFor(() => monitorsRunning(bridge) === 0, { what: "the monitor to end" });
  } finally {
    await app.quit();
  }
});

test("a case stored Live shows no Live mark after the program starts again, and a start brings it back", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], live, pauseMs: PAUSE_MS, signedIn: true });
  const first = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  try {
    await watchFirstChat(first.driver, "Harbour");
    await click(() => startButton(first.driver), "Start in Harbour");
    await find(first.driver, ".tg-live-pill", "the Live mark in Harbour");
    await waitFor(async () => (await first.driver.executeScript("return document.querySelector('.tg-count')?.textContent")) === `${SENT} messages`,
      { what: "the monitor's messages", timeoutMs: SENT * PAUSE_MS * 3 + 20000 });
    const stored = await waitFor(async () => {
      const [harbour] = await storedCasesSettled(first.driver);
      return harbour?.telegram?.monitoringActive === true && harbour;
    }, { what: "Harbour stored Live", timeoutMs: 60000 });
    assert.equal(stored.telegram.monitoringActive, true);
  } finally {
    await first.quit();
  }
  assert.equal(monitorsRunning(bridge), 0, "the monitor ended with the program");

  const again = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = again;
  try {
    await signIn(driver);
    await openCase(driver, "Harbour");
    await openTab(driver, "Telegram");
    await startButton(driver);
    await sleep(1000);
    // The first program's monitor sent its messages before the restart.
    const after = await report(driver, bridge, "Harbour", SENT);
    assert.deepEqual([after.shown.live, after.shown.stop, after.shown.start], [false, false, true], "no Live mark, no Stop: Start");
    assert.equal(after.stored.telegram.monitoringActive, false, "the stored flag follows");
    await again.screenshot("monitor-runs-after-restart");

    await click(() => startButton(driver), "Start in Harbour again");
    await find(driver, ".tg-live-pill", "the Live mark in Harbour");
    await waitFor(() => monitorsRunning(bridge) === 1, { what: "the new monitor to run" });
  } finally {
    await again.quit();
  }
});

// The web process dies just after a start reached the bridge, before the save that carries the
// flag: the page that comes back (the analyst signs in again) shows the monitor that runs.
test("a monitor started just before the web process died shows Live on the page that comes back", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], live, pauseMs: PAUSE_MS, signedIn: true });
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  let program = null;
  try {
    await watchFirstChat(app.driver, "Harbour");
    await click(() => startButton(app.driver), "Start in Harbour");
    // Killed as a crash would, as soon as the monitor runs.
    await waitFor(() => bridge.calls().some((c) => c.argv[0] === "monitor"), { what: "the monitor to start", intervalMs: 5 });
    program = await programPid(app);
    const web = descendants(program).filter((p) => p.name.startsWith("WebKitWebProces"));
    for (const p of web) process.kill(p.pid, "SIGKILL");
    await waitFor(() => descendants(program).some((p) => p.name.startsWith("WebKitWebProces") && !web.some((w) => w.pid === p.pid)),
      { what: "a new web process", timeoutMs: 15000 });
    await screenshotDrawn("monitor-runs-sign-in-after-kill");
    const [window] = await visibleWindows(program);
    await signInByKeyboard(window, analyst);
    await sleep(3000);
    // The Telegram tab, through the command palette.
    await run("xdotool", ["key", "--delay", "80", "ctrl+k"]);
    await run("xdotool", ["type", "--delay", "40", "telegram"]);
    await run("xdotool", ["key", "--delay", "200", "Return"]);
    await sleep(SENT * PAUSE_MS + 2000);
    // Its spinner turns while the monitor runs: the window is never still.
    const shot = await screenshotWindow("monitor-runs-after-reload");
    const startPixels = await startButtonPixels(shot);
    console.log(`the window after the reload: ${shot}; Start button pixels ${startPixels}; monitors running ${monitorsRunning(bridge)}`);
    assert.equal(monitorsRunning(bridge), 1, "the monitor streams on");
    assert.ok(startPixels < 200, "the page that came back offers no Start while its monitor streams (Live and Stop instead)");
    await sleep(2500); // the last save
    process.kill(program, "SIGTERM");
    await waitFor(() => !alive(program), { what: "the program to end", timeoutMs: 30000 });
  } finally {
    await app.quit().catch(() => undefined);
  }
  const again = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  try {
    await signIn(again.driver);
    await openTab(again.driver, "Telegram");
    await startButton(again.driver);
    const { held, counted } = await report(again.driver, bridge, "Harbour", SENT);
    assert.equal(new Set(held).size + counted, SENT, "what the bridge sent is held or counted");
  } finally {
    await again.quit();
  }
});
