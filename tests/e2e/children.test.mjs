// No bridge child outlives the program, however the program ends: a running monitor and a one-shot
// bridge run still in flight are both gone within a few seconds of the program's end.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { FAKES_BIN, call, makeHome, programPid, startApp, waitFor } from "./harness.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 120000 };

/** Whether the process runs: it exists and is no zombie (a killed orphan may wait to be reaped). */
function runs(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(") ") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

const ENDINGS = [
  { name: "killed (SIGKILL)", end: async (app) => process.kill(await programPid(app), "SIGKILL") },
  { name: "terminated (SIGTERM)", end: async (app) => process.kill(await programPid(app), "SIGTERM") },
  { name: "quit (its window closed)", end: (app) => app.quit() },
];

for (const { name, end } of ENDINGS) {
  test(`the program ${name}: its running monitor and a bridge run in flight end with it`, T, async () => {
    const home = makeHome();
    const bridge = fakeBridge(path.join(home, "fake-bridge"));
    // The one-shot run would take a minute: it is still running when the program ends.
    bridge.write("list-dialogs.sleep-ms", "60000");
    const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
    const children = [];
    try {
      const started = await call(app.driver, "telegram_start_monitor", {
        request: { sessionId: "case-1", chatIds: ["-1001"], apiId: "1", apiHash: "h" },
      });
      assert.deepEqual(started, { ok: true, value: { monitor: 1 } });
      // Not awaited: its answer would come after a minute.
      await app.driver.executeScript(
        "window.webkit.messageHandlers.lumivane.postMessage(JSON.stringify({ cmd: 'telegram_list_dialogs', args: { apiId: '1', apiHash: 'h' } })).catch(() => undefined);",
      );
      for (const verb of ["monitor", "list-dialogs"]) {
        const run = await waitFor(() => bridge.calls().find((c) => c.argv[0] === verb), { what: `the ${verb} run` });
        children.push({ verb, pid: run.pid });
      }
      for (const child of children) assert.ok(runs(child.pid), `the ${child.verb} run is alive before the end`);

      await end(app);
      const since = Date.now();
      await waitFor(() => children.every((c) => !runs(c.pid)), {
        what: "the bridge children to end with the program", timeoutMs: 5000,
      }).catch(() => {
        const left = children.filter((c) => runs(c.pid)).map((c) => c.verb).join(", ");
        assert.fail(`still running 5 s after the program's end: ${left}`);
      });
      console.log(`${name}: the bridge children were gone after ${Date.now() - since} ms`);
    } finally {
      await app.quit().catch(() => undefined);
      for (const child of children) {
        if (runs(child.pid)) process.kill(child.pid, "SIGKILL");
      }
    }
  });
}
