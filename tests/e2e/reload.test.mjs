// The page's web process is killed while the live monitor streams, with no warning: what the page
// took in but had not saved yet must come back. The window loads the page again, and every message
// the bridge sent ends up either in the case (once) or in its drop line.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import fs from "node:fs";
import {
  FAKES_BIN, call, descendants, makeHome, programPid, screenshotDrawn, sleep, startApp, visibleWindows, waitFor,
} from "./harness.mjs";
import { analyst, createFirstCase, find, openTab, register, signIn, signInByKeyboard, storedCases, textOf } from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const SENT = 150;
const PAUSE_MS = 60;
const live = Array.from({ length: SENT }, (_, i) => ({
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

test("messages streamed while the web process dies and the page reloads all add up", { timeout: 240000 }, async () => {
  const home = makeHome();
  let shown = 0;
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { signedIn: true, live, pauseMs: PAUSE_MS });
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    // Telegram credentials, so that the Telegram tab shows the stream.
    const saved = await call(driver, "save_integration_config", {
      config: { hermesGatewayUrl: "", hermesApiKey: "", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "1", telegramApiHash: "h" },
    });
    assert.deepEqual(saved, { ok: true, value: null });
    await register(driver);
    await createFirstCase(driver, "Steady watch");
    const [theCase] = await waitFor(async () => {
      const cases = await storedCases(driver);
      return cases.length === 1 && cases;
    }, { what: "the stored case" });
    await openTab(driver, "Telegram");
    const started = await call(driver, "telegram_start_monitor",
      { request: { sessionId: theCase.id, chatIds: ["-1001"], apiId: "1", apiHash: "h" } });
    assert.deepEqual(started, { ok: true, value: { monitor: 1 } });
    // Killed as a crash would: mid-stream, with nothing of the page prepared for it.
    shown = await waitFor(async () => {
      const count = Number.parseInt((await textOf(driver, ".tg-count").catch(() => "")) || "0", 10);
      return count >= 40 && count;
    }, { what: "40 messages shown", intervalMs: 20 });
    assert.ok(shown < SENT, `the kill comes during the stream (${shown} shown)`);
    const program = await programPid(app);
    const web = descendants(program).filter((p) => p.name.startsWith("WebKitWebProces"));
    assert.equal(web.length, 1, "one web process");
    process.kill(web[0].pid, "SIGKILL");
    await waitFor(() => descendants(program).some((p) => p.name.startsWith("WebKitWebProces") && p.pid !== web[0].pid),
      { what: "a new web process", timeoutMs: 15000 });

    // The automation session ends with its page's process: the analyst signs in again by keyboard.
    await screenshotDrawn("reload-01-sign-in-after-kill");
    const [window] = await visibleWindows(program);
    await signInByKeyboard(window, analyst);
    // The stream ends; the page takes in what the shell held and saves it.
    await sleep(SENT * PAUSE_MS + 2000);
    await storeQuiet(home);
    await screenshotDrawn("reload-02-signed-in-after-kill");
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
    console.log(`sent ${SENT} (killed after ${shown} shown), the case holds ${held.length}, the drop line counts ${counted}`);
    assert.equal(new Set(held).size, held.length, "no message twice");
    assert.ok(held.every((id) => live.some((m) => m.id === id)), "only messages the bridge sent");
    assert.equal(held.length + counted, SENT, "what the bridge sent is held or counted");
    assert.ok(held.length >= SENT - 10, "nearly all held: a crash loses nothing the shell could keep");
    await openTab(again.driver, "Telegram");
    await find(again.driver, ".tg-card", "the stream", 30000);
    assert.equal(await textOf(again.driver, ".tg-count"), `${held.length} messages`);
    await again.screenshot("reload-03-stream-after-restart");
  } finally {
    await again.quit();
  }
});
