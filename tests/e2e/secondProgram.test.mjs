// Two programs on one workspace. A second start hands over to the first only on the same session
// bus; one that cannot (another session of the same desktop account, an automation run) would
// replace the first one's cases with its own at every save. It says the workspace is open
// elsewhere and touches nothing instead. A start handed over on its bus opens nothing either: it
// ends with a failure and the refusal comes forward again. A start handed to a program whose
// window is closing waits for it to end and then opens the window itself.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  LUMIVANE_BIN, alive, descendants, launch, programPid, run, screenshotDrawn, sleep, startApp, visibleWindows, waitFor,
} from "./harness.mjs";
import { Key, click, createFirstCase, find, gone, press, register, signIn, storedCases, waitForStoredCase } from "./page.mjs";

const T = { timeout: 300000 };
const ARTIFACTS = process.env.LUMIVANE_E2E_ARTIFACTS ?? "build/e2e-artifacts";
const SAID = /^Lumivane: the workspace in (.+) is open in another Lumivane program\. Close it there and start Lumivane again\. Nothing was opened or changed\.$/m;

/** Each file of the data directory with its size and last change. */
function listing(dir) {
  return Object.fromEntries(fs.readdirSync(dir).sort().map((name) => {
    const st = fs.statSync(path.join(dir, name));
    return [name, `${st.size} ${st.mtimeMs}`];
  }));
}

/** The visible windows of `pid` as {id, width}: the program's own is at least 1100 wide. */
async function windowsOf(pid) {
  const windows = [];
  for (const id of await visibleWindows(pid)) {
    const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
    windows.push({ id, width: Number(/WIDTH=(\d+)/.exec(stdout)?.[1]) });
  }
  return windows;
}

/** WebKitWebDriver keeps waiting for a program that ended before its session began: ends every driver but `first`'s. */
function endWaitingDrivers(first) {
  for (const p of descendants(process.pid)) {
    if (p.name === "WebKitWebDriver" && p.pid !== first.driverPid) process.kill(p.pid, "SIGTERM");
  }
}

/** The refusal of the program `pid`: a small window of its own, and no page (no web process) behind it. */
async function refusalOf(pid) {
  const dialog = (await windowsOf(pid)).find((w) => w.width < 1100);
  return dialog && { pid, dialog: dialog.id };
}

async function capture(window, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await run("import", ["-window", window, path.join(ARTIFACTS, `${name}.png`)]).catch((error) => {
    if (error.code !== "ENOENT") throw error;
  });
}

/** Answers the refusal from the keyboard. */
async function dismiss(window, key) {
  await run("xdotool", ["windowfocus", "--sync", window]);
  await run("xdotool", ["key", key]);
}

async function makeCase(driver, title) {
  await click(() => find(driver, ".lv-create-session"), "New session");
  await find(driver, "[role=dialog] #name-dialog-input", "the new-case dialog");
  await press(driver, title, Key.ENTER);
  await gone(driver, "[role=dialog]", `${title} made`);
  await waitForStoredCase(driver, (c) => c.title === title, `${title} in the store`);
}

test("a second program on a workspace in use says it is open elsewhere, touches nothing, and no case is lost", T, async () => {
  const first = await startApp();
  const { home } = first;
  const dataDir = path.join(home, ".lumivane");
  const made = ["ONE"];
  let secondStart = null;
  try {
    await register(first.driver);
    await createFirstCase(first.driver, "ONE");
    await waitForStoredCase(first.driver, (c) => c.title === "ONE", "ONE in the store");
    const firstPid = await programPid(first);
    const before = listing(dataDir);

    // An automation run on the same HOME, through WebDriver, as the suite starts every program; a
    // wrapper keeps its standard error and exit status.
    const log = path.join(home, "second.stderr");
    const status = path.join(home, "second.status");
    const wrapper = path.join(home, "second-program");
    fs.writeFileSync(wrapper, `#!/bin/sh\n'${LUMIVANE_BIN}' "$@" 2>'${log}'\necho $? >'${status}'\n`, { mode: 0o755 });
    secondStart = startApp({ home, binary: wrapper }).then((app) => ({ app }), (error) => ({ error }));
    const refused = waitFor(async () => {
      const pid = descendants(process.pid).find((p) => p.name === "lumivane" && p.pid !== firstPid)?.pid;
      return pid && refusalOf(pid);
    }, { what: "the second program's message", timeoutMs: 60000 }).then((found) => ({ found }), () => ({}));
    const outcome = await Promise.race([secondStart, refused]);

    if (outcome.app) {
      // It opened the page: both programs now save the same store.
      await signIn(outcome.app.driver);
      await makeCase(outcome.app.driver, "TWO");
      made.push("TWO");
    } else {
      assert.ok(outcome.found, `the second program says why it stopped (${outcome.error})`);
      const { pid, dialog } = outcome.found;
      assert.deepEqual(descendants(pid), [], "no page was opened: no web process");
      await capture(dialog, "second-program-refused");
      await dismiss(dialog, "Escape");
      await waitFor(() => fs.existsSync(status) && fs.readFileSync(status, "utf8").trim() !== "", { what: "the second program to end" });
      assert.equal(fs.readFileSync(status, "utf8").trim(), "1", "the second program ends with status 1");
      assert.equal(SAID.exec(fs.readFileSync(log, "utf8"))?.[1], dataDir, "standard error names the workspace");
      endWaitingDrivers(first);
      assert.ok((await secondStart).error, "no automation session started");
      assert.deepEqual(listing(dataDir), before, "nothing in the workspace changed");

      // A plain start on the same HOME (the first, an automation run, owns no name on the bus, so
      // there is nothing to hand over to): the same, and Return closes the message too.
      const plain = launch({ home });
      const { dialog: plainDialog } = await waitFor(() => refusalOf(plain.child.pid), { what: "the plain start's message" });
      assert.deepEqual(descendants(plain.child.pid), [], "no page was opened");
      await dismiss(plainDialog, "Return");
      const ended = await plain.exited;
      assert.deepEqual([ended.code, ended.signal], [1, null], ended.stderr);
      assert.equal(SAID.exec(ended.stderr)?.[1], dataDir);
      assert.deepEqual(listing(dataDir), before, "nothing in the workspace changed");
    }

    await makeCase(first.driver, "THREE");
    made.push("THREE");
    assert.deepEqual((await storedCases(first.driver)).map((c) => c.title).sort(), made.sort(), "every case made is in the store");
  } finally {
    if (secondStart) {
      const late = await Promise.race([secondStart, sleep(100).then(() => null)]);
      if (late) await late.app?.quit();
      else endWaitingDrivers(first);
      await secondStart;
    }
    await first.quit();
  }
});

test("a start handed to a program that shows the refusal brings it forward again and ends with status 1", T, async () => {
  const first = await startApp();
  const { home } = first;
  const refused = launch({ home });
  try {
    const { dialog } = await waitFor(() => refusalOf(refused.child.pid), { what: "the refusal" });
    // Out of sight, as behind other windows: the later start must bring it back.
    await run("xdotool", ["windowunmap", "--sync", dialog]);
    assert.deepEqual(await visibleWindows(refused.child.pid), [], "the refusal is out of sight");
    const later = launch({ home });
    const ended = await later.exited;
    const shown = await waitFor(async () => (await visibleWindows(refused.child.pid)).includes(dialog), { what: "the refusal shown again", timeoutMs: 5000 })
      .catch(() => false);
    console.log(`the later start ended with ${ended.code} and said ${JSON.stringify(ended.stderr.trim())}; the refusal shown again: ${shown}`);
    assert.deepEqual([ended.code, ended.signal], [1, null], "a start that opens nothing does not end with success");
    assert.equal(SAID.exec(ended.stderr)?.[1], path.join(home, ".lumivane"), "it says why");
    assert.ok(shown, "the refusal comes forward again");
    assert.equal(alive(refused.child.pid), true, "the program showing the refusal runs on");
    await capture(dialog, "second-program-refused-again");
    await dismiss(dialog, "Escape");
    assert.equal((await refused.exited).code, 1);
  } finally {
    refused.child.kill("SIGKILL");
    await first.quit();
  }
});

test("a start while the running program closes opens the window once that program has ended", T, async () => {
  const closing = launch();
  const { home } = closing;
  let stalled = null;
  try {
    await waitFor(async () => (await windowsOf(closing.child.pid)).some((w) => w.width >= 1100), { what: "the running program's window" });
    // A page that is slow to send its last save keeps the window closing for a while.
    stalled = await waitFor(() => descendants(closing.child.pid).find((p) => p.name.startsWith("WebKitWebProces"))?.pid,
      { what: "the page's web process" });
    process.kill(stalled, "SIGSTOP");
    process.kill(closing.child.pid, "SIGTERM");
    const later = launch({ home });
    const first = await closing.exited;
    assert.equal(first.code, 0, first.stderr);
    const outcome = await Promise.race([
      later.exited.then((ended) => ({ ended })),
      waitFor(async () => (await windowsOf(later.child.pid)).some((w) => w.width >= 1100),
        { what: "the later start's window", timeoutMs: 30000 }).then(() => ({ window: true })),
    ]);
    console.log(`the running program ended with ${first.code}; the later start: ${outcome.window ? "its own window opened" : `ended with ${outcome.ended.code}, ${JSON.stringify(outcome.ended.stderr.trim())}`}`);
    assert.ok(outcome.window, "the analyst gets a window");
    await screenshotDrawn("second-program-after-closing");
    process.kill(later.child.pid, "SIGTERM");
    const ended = await later.exited;
    assert.deepEqual([ended.code, ended.signal], [0, null], ended.stderr);
    assert.match(ended.stderr, /the running Lumivane is closing/);
  } finally {
    if (stalled && alive(stalled)) process.kill(stalled, "SIGKILL");
    closing.child.kill("SIGKILL");
  }
});

test("of two starts while the running program closes, one opens the window and the other says it only showed it", T, async () => {
  const closing = launch();
  const { home } = closing;
  let stalled = null;
  const later = [];
  try {
    await waitFor(async () => (await windowsOf(closing.child.pid)).some((w) => w.width >= 1100), { what: "the running program's window" });
    stalled = await waitFor(() => descendants(closing.child.pid).find((p) => p.name.startsWith("WebKitWebProces"))?.pid,
      { what: "the page's web process" });
    process.kill(stalled, "SIGSTOP");
    process.kill(closing.child.pid, "SIGTERM");
    later.push(launch({ home }), launch({ home }));
    assert.equal((await closing.exited).code, 0);
    // One of the two ends on its own (it handed over to the other); the other opens the window.
    const handed = await Promise.race(later.map((l, i) => l.exited.then((ended) => ({ i, ended }))));
    const opener = later[1 - handed.i];
    await waitFor(async () => (await windowsOf(opener.child.pid)).some((w) => w.width >= 1100),
      { what: "the other start's window", timeoutMs: 30000 });
    const said = handed.ended.stderr.trim().split("\n");
    console.log(`the start that handed over ended with ${handed.ended.code} and said: ${JSON.stringify(said)}`);
    assert.equal(handed.ended.code, 0);
    assert.deepEqual(await windowsOf(later[handed.i].child.pid), [], "no window of its own");
    // Its last word is what happened, not the promise of a window it never opened.
    assert.match(said.at(-1), /^Lumivane: another start opened the window meanwhile; this start brought that window forward and opens none of its own\.$/);
    assert.ok(!said.some((line) => /this start opens its window/.test(line)), "no promise of a window of its own");
    process.kill(opener.child.pid, "SIGTERM");
    assert.equal((await opener.exited).code, 0);
  } finally {
    if (stalled && alive(stalled)) process.kill(stalled, "SIGKILL");
    closing.child.kill("SIGKILL");
    for (const l of later) l.child.kill("SIGKILL");
  }
});
