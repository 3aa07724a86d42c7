// The page's web process is killed while the live monitor streams, with no warning: what the page
// took in but had not saved yet must come back. The window loads the page again, and every message
// the bridge sent ends up either in the case (once) or in its drop line. Killed again soon after
// that reload, the window says the desk stopped instead of freezing on its last frame, and loads it
// again when asked.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import fs from "node:fs";
import {
  FAKES_BIN, alive, call, descendants, filesHolding, makeHome, programPid, run, screenshotDrawn, sleep, startApp, visibleWindows, waitFor,
} from "./harness.mjs";
import {
  analyst, createFirstCase, find, openTab, register, signIn, signInByKeyboard, storedCases, storedCasesSettled, textOf,
} from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";
import { pressCloseButton } from "./windowClose.mjs";

const ARTIFACTS = process.env.LUMIVANE_E2E_ARTIFACTS ?? "build/e2e-artifacts";
const PAUSE_MS = 60;
const messages = (sent) => Array.from({ length: sent }, (_, i) => ({
  id: `s${i}`, chatId: "-1001", chatTitle: "Steady", senderName: "Bot", text: `steady ${i}`, observedAt: new Date(Date.UTC(2026, 0, 1, 9, 0, i)).toISOString(),
}));

/** Waits until the secure store's log has not changed for longer than a save's debounce. */
async function storeQuiet(home) {
  const log = path.join(home, ".lumivane", "workspace.db-wal");
  const mark = () => (fs.existsSync(log) ? String(fs.statSync(log, { bigint: true }).mtimeNs) : null);
  let last = mark();
  let since = Date.now();
  await waitFor(() => {
    const now = mark();
    if (now !== last) [last, since] = [now, Date.now()];
    return Date.now() - since >= 1500;
  }, { what: "the store quiet", intervalMs: 50, timeoutMs: 30000 });
}

/** The page's web process: killed as a crash would, mid-stream, with nothing of the page prepared for it. */
async function killWebProcess(program) {
  const web = descendants(program).filter((p) => p.name.startsWith("WebKitWebProces"));
  assert.equal(web.length, 1, "one web process");
  process.kill(web[0].pid, "SIGKILL");
  return web[0].pid;
}

const newWebProcess = (program, old) =>
  waitFor(() => descendants(program).some((p) => p.name.startsWith("WebKitWebProces") && p.pid !== old),
    { what: "a new web process", timeoutMs: 15000 });

/** The program's windows other than its main one (at least 1100 wide), as X ids. */
async function messagesOf(program) {
  const small = [];
  for (const id of await visibleWindows(program)) {
    const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
    if (Number(/WIDTH=(\d+)/.exec(stdout)?.[1]) < 1100) small.push(id);
  }
  return small;
}

/**
 * Registers, makes the case `title` with the Telegram credentials saved, starts its monitor and
 * waits until 40 of its messages are shown; answers how many were shown.
 */
async function watchUntilShown(driver, title) {
  const saved = await call(driver, "save_integration_config", {
    config: { hermesGatewayUrl: "", hermesApiKey: "", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "1", telegramApiHash: "h" },
  });
  assert.deepEqual(saved, { ok: true, value: null });
  await register(driver);
  await createFirstCase(driver, title);
  const [theCase] = await waitFor(async () => {
    const cases = await storedCases(driver);
    return cases.length === 1 && cases;
  }, { what: "the stored case" });
  await openTab(driver, "Telegram");
  const started = await call(driver, "telegram_start_monitor",
    { request: { sessionId: theCase.id, chatIds: ["-1001"], apiId: "1", apiHash: "h" } });
  assert.deepEqual(started, { ok: true, value: { monitor: 1 } });
  return waitFor(async () => {
    const count = Number.parseInt((await textOf(driver, ".tg-count").catch(() => "")) || "0", 10);
    return count >= 40 && count;
  }, { what: "40 messages shown", intervalMs: 20 });
}

/**
 * Streams `sent` messages, kills the web process once 40 are shown and, with `againAfterMs`, kills
 * the reloaded page's process that long after it started; then the analyst signs in by keyboard,
 * the stream ends, and a fresh start tallies the stored case.
 */
async function streamThroughKills(name, { sent, againAfterMs = null }) {
  const live = messages(sent);
  const home = makeHome();
  let shown = 0;
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { signedIn: true, live, pauseMs: PAUSE_MS });
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    // Killed as a crash would: mid-stream, with nothing of the page prepared for it.
    shown = await watchUntilShown(driver, "Steady watch");
    assert.ok(shown < sent, `the kill comes during the stream (${shown} shown)`);
    const program = await programPid(app);
    let old = await killWebProcess(program);
    await newWebProcess(program, old);

    if (againAfterMs !== null) {
      await sleep(againAfterMs);
      old = await killWebProcess(program);
      const [message] = await waitFor(() => messagesOf(program).then((m) => m.length > 0 && m),
        { what: "the window to say that the desk stopped" });
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await run("import", ["-window", message, path.join(ARTIFACTS, `${name}-stopped.png`)]).catch(() => undefined);
      const { stdout } = await run("xdotool", ["getwindowgeometry", message]);
      console.log(`killed again ${againAfterMs} ms after the reload: the window shows a message (${stdout.replace(/\s+/g, " ").trim()}); Return answers it`);
      await run("xdotool", ["windowfocus", "--sync", message]);
      await run("xdotool", ["key", "Return"]);
      // Well before it would load again by itself (in 10 s): Return answered it.
      await waitFor(async () => (await messagesOf(program)).length === 0, { what: "the message to go on Return", timeoutMs: 3000 });
      await newWebProcess(program, old);
    }

    // The automation session ends with its page's process: the analyst signs in again by keyboard.
    await screenshotDrawn(`${name}-01-sign-in-after-kill`);
    const [window] = await visibleWindows(program);
    await signInByKeyboard(window, analyst);
    // The stream ends; the page takes in what the shell held and saves it.
    await sleep(sent * PAUSE_MS + 2000);
    await storeQuiet(home);
    await screenshotDrawn(`${name}-02-signed-in-after-kill`);
    process.kill(program, "SIGTERM");
    await waitFor(() => !descendants(app.driverPid).some((p) => p.pid === program), { what: "the program to end" });
  } finally {
    await app.quit().catch(() => undefined);
  }

  const again = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  try {
    await signIn(again.driver);
    const [stored] = await storedCases(again.driver);
    const stream = stored.monitorStreams?.telegram ?? [];
    const held = stream.filter((e) => typeof e.droppedCount !== "number").map((e) => e.id);
    const counted = stream.filter((e) => typeof e.droppedCount === "number").reduce((n, e) => n + e.droppedCount, 0);
    console.log(`sent ${sent} (killed after ${shown} shown), the case holds ${held.length}, the drop line counts ${counted}`);
    assert.equal(new Set(held).size, held.length, "no message twice");
    assert.ok(held.every((id) => live.some((m) => m.id === id)), "only messages the bridge sent");
    assert.equal(held.length + counted, sent, "what the bridge sent is held or counted");
    assert.ok(held.length >= sent - 10, "nearly all held: a crash loses nothing the shell could keep");
    await openTab(again.driver, "Telegram");
    await find(again.driver, ".tg-card", "the stream", 30000);
    assert.equal(await textOf(again.driver, ".tg-count"), `${held.length} messages`);
    await again.screenshot(`${name}-03-stream-after-restart`);
  } finally {
    await again.quit();
  }
}

test("messages streamed while the web process dies and the page reloads all add up", { timeout: 240000 }, async () => {
  await streamThroughKills("reload", { sent: 150 });
});

test("a page killed again 6 s after its reload says the desk stopped, loads again from the keyboard, and loses nothing", { timeout: 300000 }, async () => {
  await streamThroughKills("reload-twice", { sent: 300, againAfterMs: 6000 });
});

/**
 * The page dies twice in a row and the window says the desk stopped; while that message shows, the
 * program ends (`how`: the main window's close button, or SIGTERM). What the shell held is sealed
 * for the next sign-in: a fresh start tallies the case.
 */
async function endWhileStopped(name, how) {
  const sent = 300;
  const live = messages(sent).map((m) => ({ ...m, text: `lantern ${m.id} on the quay` }));
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { signedIn: true, live, pauseMs: 10 });
  // The message is the toolkit's own: one run sees it in the dark variant of its theme.
  const theme = how === "close button" ? { GTK_THEME: "Adwaita:dark" } : {};
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir, ...theme } });
  let shown = 0;
  try {
    const { driver } = app;
    shown = await watchUntilShown(driver, "Lantern watch");
    const program = await programPid(app);
    let old = await killWebProcess(program);
    await newWebProcess(program, old);
    await sleep(1500);
    old = await killWebProcess(program);
    const [message] = await waitFor(() => messagesOf(program).then((m) => m.length > 0 && m),
      { what: "the window to say that the desk stopped" });
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await run("import", ["-window", message, path.join(ARTIFACTS, `${name}-stopped.png`)]).catch(() => undefined);
    await sleep(sent * 10 + 1000);  // the rest of the stream arrives while the message shows
    const asked = Date.now();
    if (how === "close button") {
      const main = (await visibleWindows(program)).find((id) => id !== message);
      await pressCloseButton(main);
    } else {
      process.kill(program, "SIGTERM");
    }
    const ended = await waitFor(() => !alive(program), { what: `the program to end on its ${how}`, timeoutMs: 20000 })
      .then(() => true, () => false);
    console.log(`${how} while the desk-stopped message shows: the program ${ended ? `ended after ${Date.now() - asked} ms` : "did not end"}`);
    assert.ok(ended, `the ${how} ends the program while the message shows`);
  } finally {
    await app.quit().catch(() => undefined);
  }
  const inClear = filesHolding(home, live[200].text).filter((f) => !f.startsWith(path.join(home, "fake-bridge")));
  assert.deepEqual(inClear, [], "no message in clear on disk");

  const again = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  try {
    await signIn(again.driver);
    const [stored] = await storedCasesSettled(again.driver);
    const stream = stored.monitorStreams?.telegram ?? [];
    const held = stream.filter((e) => typeof e.droppedCount !== "number").map((e) => e.id);
    const counted = stream.filter((e) => typeof e.droppedCount === "number").reduce((n, e) => n + e.droppedCount, 0);
    console.log(`${how}: sent ${sent} (${shown} shown before the kills), held ${held.length}, counted ${counted} after a restart; files with a message in clear: ${inClear.length}`);
    assert.equal(new Set(held).size, held.length, "no message twice");
    assert.equal(held.length + counted, sent, "what the bridge sent is held or counted");
    assert.equal(held.length, sent, "within a case's bound, every message is held");
  } finally {
    await again.quit();
  }
}

for (const how of ["close button", "SIGTERM"]) {
  test(`the ${how} while the desk-stopped message shows ends the program and keeps every live message, sealed`, { timeout: 240000 }, async () => {
    await endWhileStopped(`stopped-${how.replace(/\W+/g, "-")}`, how);
  });
}
