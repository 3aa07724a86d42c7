// A close that comes while a large workspace is saving: the window's close and SIGTERM both wait
// for the running save and the newest edit after it, however long the store writes, and the
// window says that it saves meanwhile. What is stored is read after a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { alive, makeHome, programPid, screenshotWindow, sleep, startApp, waitFor } from "./harness.mjs";
import { caseFixture, chooseTheme, find, register, stepper, typeInto } from "./page.mjs";

const T = { timeout: 900000 };
const analyst = { name: "Rita Lobo", email: "rita@example.org", passcode: "quiet harbour 9" };
const TITLE = "Quay ledger";
const CASES = 49;
const MESSAGES = 400; // a case's newest 400 messages are what the page keeps
const LONG = 180000;

/**
 * Stores CASES cases of MESSAGES long messages each (about 70 MB), built inside the page so that
 * the text does not travel through the driver. The first is TITLE, open. Resolves its size in MB.
 */
async function storeLargeWorkspace(driver) {
  const template = caseFixture({ id: "t", title: "t", flagged: 0 });
  const answer = await driver.executeAsyncScript(
    `const [template, count, perCase, title, done] = arguments;
     const filler = " Harbour report line: the same boats again, nothing new to add.".repeat(56);
     const sessions = {};
     for (let c = 0; c < count; c++) {
       const id = "bulk-" + c;
       const telegram = Array.from({ length: perCase }, (_, i) => ({
         id: id + "-m" + i, platform: "telegram", chatId: "c1", chatTitle: "Harbour chat",
         senderId: "s" + (i % 7), senderName: "Sender " + (i % 7), text: "Message " + i + ":" + filler,
         observedAt: new Date(Date.UTC(2026, 11, 14, 10, 0, 0) + i * 60000).toISOString(), signals: [], graphNodeId: null,
       }));
       const name = c === 0 ? title : "Watch " + c;
       sessions[id] = { ...template, id, title: name, caseName: name, monitorStreams: { telegram, discord: [], openweb: [] } };
     }
     const payload = JSON.stringify({ sessions, activeSessionId: "bulk-0" });
     window.webkit.messageHandlers.lumivane.postMessage(JSON.stringify({ cmd: "secure_vault_save", args: { payload } })).then(
       () => done({ ok: true, mb: payload.length / 1e6 }), (error) => done({ ok: false, error: String(error?.message ?? error) }));`,
    template, CASES, MESSAGES, TITLE);
  assert.ok(answer.ok, `the large workspace stored: ${answer.error}`);
  return answer.mb;
}

/** What the store holds, read in the page: the number of cases and TITLE's scan target. */
async function stored(driver) {
  return driver.executeAsyncScript(
    `const [title, done] = arguments;
     window.webkit.messageHandlers.lumivane.postMessage(JSON.stringify({ cmd: "secure_vault_load", args: {} })).then(
       (text) => {
         const cases = Object.values(JSON.parse(text)?.sessions ?? {});
         done({ cases: cases.length, target: cases.find((c) => c.title === title)?.scanTarget ?? "", mb: text.length / 1e6 });
       },
       (error) => done({ error: String(error?.message ?? error) }));`,
    TITLE);
}

/** Starts the program on `home`, signs in and waits for the large workspace on screen. */
async function startSignedIn(home) {
  const app = await startApp({ home });
  await app.driver.manage().setTimeouts({ script: LONG });
  await find(app.driver, ".auth-panel", "the sign-in screen");
  await typeInto(app.driver, "#auth-email", analyst.email);
  await typeInto(app.driver, "#auth-passcode", analyst.passcode);
  await (await find(app.driver, ".auth-panel button[type=submit]")).click();
  await find(app.driver, ".lv-session-card-active", "the large workspace open", LONG);
  return app;
}

async function closeWhileSaving(t, how) {
  const home = makeHome();
  let app = await startApp({ home });
  let said = null; // what the window said while the close waited
  const step = stepper(t, { onFail: () => app?.screenshot(`close-during-save-${how}-FAILED`).catch(() => undefined) });
  try {
    await step("a large workspace is stored", async () => {
      await app.driver.manage().setTimeouts({ script: LONG });
      await register(app.driver, analyst);
      const mb = await storeLargeWorkspace(app.driver);
      console.log(`[${how}] stored ${CASES} cases, ${mb.toFixed(1)} MB`);
      await app.quit();
      app = await startSignedIn(home);
      if (how === "SIGTERM") await chooseTheme(app.driver, "Monaco");
    });

    await step(`two edits, then the ${how} 0.2 s after the second: both are stored`, async () => {
      const input = await find(app.driver, ".scan-target-input", "the scan target field");
      const pid = await programPid(app);
      const began = Date.now();
      await input.sendKeys("A");
      await sleep(700); // the first edit's save is under way
      await input.sendKeys("B");
      await sleep(200);
      const closedAt = Date.now();
      let closing;
      if (how === "window") closing = app.driver.close();
      else process.kill(pid, "SIGTERM");
      console.log(`[${how}] sent: "A" at 0 ms, "B" at ${closedAt - began - 200} ms, the ${how} at ${closedAt - began} ms`);
      await sleep(1500);
      const theme = how === "SIGTERM" ? "dark" : "light";
      if (alive(pid)) {
        const shot = await screenshotWindow(`close-during-save-${how}-${theme}`).catch(() => null);
        console.log(`[${how}] 1.5 s after: the window shows ${shot ?? "(no capture)"}`);
      }
      if (how === "SIGTERM" && alive(pid)) {
        said = await app.driver.executeScript("return document.querySelector('.closing-notice[role=status]')?.textContent ?? null")
          .catch(() => null);
        console.log(`[${how}] the window says: ${said}`);
      }
      await closing?.catch(() => undefined);
      await waitFor(() => !alive(pid), { what: "the program to end", timeoutMs: LONG, intervalMs: 50 });
      console.log(`[${how}] the program ended ${((Date.now() - closedAt) / 1000).toFixed(1)} s after the ${how}`);
      await app.quit().catch(() => undefined);
      app = null;
    });

    await step("after a restart the store holds the newest edit", async () => {
      app = await startSignedIn(home);
      const after = await stored(app.driver);
      console.log(`[${how}] stored after restart: ${after.cases} cases, ${after.mb?.toFixed(1)} MB, scan target "${after.target}"`);
      assert.equal(after.cases, CASES);
      assert.equal(after.target, "AB", "the edit made 0.2 s before the close is stored");
    });

    if (how === "SIGTERM") {
      await step("while it waited, the window said that it saves", () => {
        assert.match(said ?? "", /Saving before closing/);
      });
    }
  } finally {
    await app?.quit().catch(() => undefined);
  }
}

test("the window's close during a large workspace's save stores the newest edit", T, (t) => closeWhileSaving(t, "window"));

test("SIGTERM during a large workspace's save stores the newest edit", T, (t) => closeWhileSaving(t, "SIGTERM"));
