// Native events reach the page in emission order; driven by the live monitor over the stand-in
// Telegram bridge. The desk listens once it has loaded (here, at sign-up); the hold before a
// first listen is covered by the shell's own PageEvents tests.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { FAKES_BIN, call, makeHome, startApp, waitFor } from "./harness.mjs";
import { register } from "./page.mjs";

test("monitor messages reach the listening page in order", { timeout: 90000 }, async () => {
  const home = makeHome();
  const bridgeDir = path.join(home, "fake-bridge");
  fs.mkdirSync(bridgeDir);
  const lines = Array.from({ length: 40 }, (_, i) =>
    JSON.stringify({ event: "message", id: i, chatId: "-1001", text: `line ${i} \u00e1\u2028`, sessionId: "spoofed" }));
  lines.splice(10, 0, "not json", "", JSON.stringify({ event: "status", id: "skipped" }));
  fs.writeFileSync(path.join(bridgeDir, "monitor.out"), lines.join("\n") + "\n");

  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridgeDir } });
  const { driver } = app;
  try {
    // After sign-up the page's bridge is in place; the recorder wraps its dispatch.
    await register(driver);
    await driver.executeScript(`window.__events = []; window.__batches = 0;
      const dispatch = window.__lumivaneDispatchBatch;
      window.__lumivaneDispatchBatch = (events, dropped) => {
        window.__batches++; window.__events.push(...events); dispatch?.(events, dropped); };`);
    const started = await call(driver, "telegram_start_monitor",
      { request: { sessionId: "case-1", chatIds: ["-1001"], apiId: "1", apiHash: "h" } });
    assert.deepEqual(started, { ok: true, value: { monitor: 1 } });
    await waitFor(() => fs.readFileSync(path.join(bridgeDir, "calls.jsonl"), "utf8").includes("monitor"),
      { what: "the monitor to start" });
    const events = await waitFor(async () => {
      const got = await driver.executeScript("return window.__events");
      return got.length >= 40 && got;
    }, { what: "forty messages" });
    assert.deepEqual(events.map(([name]) => name), Array(40).fill("telegram-message"));
    assert.deepEqual(events.map(([, p]) => p.id), [...Array(40).keys()]);
    assert.ok(events.every(([, p]) => p.sessionId === "case-1" && p.text.startsWith("line ")));
    assert.equal(events[39][1].text, "line 39 \u00e1\u2028");
    // Forty lines written in one go reach the page in a few calls, not one each.
    assert.ok(await driver.executeScript("return window.__batches") < 10);

    assert.deepEqual(await call(driver, "telegram_stop_monitor"), { ok: true, value: null });
  } finally {
    await app.quit();
  }
});
