// A monitor start that fails in another case has already ended the running monitor: no case may
// go on showing Live while nothing runs, and the failing case says why.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { FAKES_BIN, makeHome, startApp, waitFor } from "./harness.mjs";
import { click, find, findX, gone, openCase, openTab, storedCases, watchChatInNewCase, watchFirstChat } from "./page.mjs";
import { fakeBridge } from "./fakes.mjs";

const T = { timeout: 180000 };
const CHAT = { id: "-3003", title: "Quay chat", username: null, kind: "group" };
const LIVE = [{ id: "q1", chatId: "-3003", chatTitle: "Quay chat", senderId: "u1", senderName: "Rui", text: "ola", observedAt: "2026-02-01T10:00:00.000Z" }];
// The stand-in project's interpreter (a link to the system's), which the program prefers. Pointed
// at a file that cannot be executed, it makes every later bridge start fail at the spawn; the test
// puts the link back however it ends.
const interpreter = path.join(path.dirname(fileURLToPath(import.meta.url)), "../fakes/telegram-project/scripts/telegram/.venv/bin/python3");
const SYSTEM_PYTHON = "/usr/bin/python3";
const relink = (target) => {
  fs.rmSync(interpreter, { force: true });
  fs.symlinkSync(target, interpreter);
};

test("a failed start in another case leaves no case showing Live, and says why", T, async () => {
  const home = makeHome();
  const bridge = fakeBridge(path.join(home, "fake-bridge"), { chats: [CHAT], live: LIVE, signedIn: true });
  assert.equal(fs.readlinkSync(interpreter), SYSTEM_PYTHON);
  const app = await startApp({ home, binary: FAKES_BIN, env: { FAKE_BRIDGE_DIR: bridge.dir } });
  const { driver } = app;
  try {
    await watchFirstChat(driver, "Harbour");
    await click(() => findX(driver, "//button[normalize-space()='Start live monitor']"), "Start in Harbour");
    await find(driver, ".tg-live-pill", "the Live mark in Harbour");

    await watchChatInNewCase(driver, "Pier");

    const notAProgram = path.join(home, "not-a-program");
    fs.writeFileSync(notAProgram, "not a program\n", { mode: 0o644 });
    relink(notAProgram);
    await click(() => findX(driver, "//button[normalize-space()='Start live monitor']"), "Start in Pier");
    const status = await findX(driver, "//p[@role='status'][starts-with(normalize-space(), 'Failed to start monitor:')]", "the start's failure");
    console.log("Pier says:", await status.getText());
    assert.equal((await driver.findElements({ css: ".tg-live-pill" })).length, 0, "Pier shows no Live mark");
    await app.screenshot("monitor-start-failed-pier");

    await openCase(driver, "Harbour");
    await openTab(driver, "Telegram");
    await gone(driver, ".tg-live-pill", "Harbour's Live mark to go", 10000);
    await findX(driver, "//button[normalize-space()='Start live monitor']", "Start offered again in Harbour");
    await waitFor(async () => (await storedCases(driver)).every((c) => c.telegram?.monitoringActive === false),
      { what: "both cases stored as not monitoring" });
    await app.screenshot("monitor-start-failed-harbour");
    const monitors = bridge.calls().filter((c) => c.argv[0] === "monitor");
    assert.equal(monitors.length, 1, "only Harbour's monitor ever ran");
  } finally {
    relink(SYSTEM_PYTHON);
    await app.quit();
  }
});
