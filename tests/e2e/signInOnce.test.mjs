// One sign-in at a time. Enter pressed twice on the register form of a fresh workspace, two
// registers sent at once, and two logins sent at once followed by a load: whatever arrives, the
// account file and the data key come from one attempt (the account signs in after a restart), and
// every load answers every stored case. Prints what was sent and what is stored after a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { call, startApp } from "./harness.mjs";
import { Key, analyst, find, press, submitRegistration, typeInto } from "./page.mjs";
import { recordSent, sentOf } from "./sentCommands.mjs";

const T = { timeout: 900000 };
const TRIES = 20;

/** Sends every command at once from the page and resolves their answers in order. */
function sendAtOnce(driver, commands) {
  return driver.executeAsyncScript(
    `const [commands, done] = arguments;
     const handler = window.webkit.messageHandlers.lumivane;
     Promise.all(commands.map(({ cmd, args }) => handler.postMessage(JSON.stringify({ cmd, args })).then(
       (text) => ({ ok: true, value: JSON.parse(text) }),
       (error) => ({ ok: false, error: String(error?.message ?? error) })))).then(done);`,
    commands);
}

const registerArgs = { name: analyst.name, email: analyst.email, passcode: analyst.passcode, role: "analyst" };
const loginArgs = { email: analyst.email, passcode: analyst.passcode };

/** The stored account file and whether the data key is there, as read from the disk. */
function stored(home) {
  const dir = path.join(home, ".lumivane");
  const auth = JSON.parse(fs.readFileSync(path.join(dir, "auth.json"), "utf8"));
  return { accounts: Object.keys(auth.accounts), dataKey: fs.existsSync(path.join(dir, "data-key.enc")) };
}

/** Restarts on `home`, signs in by the given way, and answers what the store loads. */
async function afterRestart(home, signIn) {
  const app = await startApp({ home });
  try {
    await signIn(app.driver);
    const loaded = await call(app.driver, "secure_vault_load");
    return { loaded, ...stored(home) };
  } finally {
    await app.quit();
  }
}

test("Enter pressed twice on a fresh workspace's register form sends one register; the account signs in after a restart", T, async () => {
  const outcomes = [];
  for (let round = 0; round < TRIES; round++) {
    const app = await startApp();
    let sent;
    try {
      await recordSent(app.driver);
      await submitRegistration(app.driver, analyst, { byEnter: true });
      await press(app.driver, Key.ENTER);
      await find(app.driver, ".app-shell", "the workspace after registering");
      sent = (await sentOf(app.driver)).filter((cmd) => cmd.startsWith("secure_auth"));
    } finally {
      await app.quit();
    }
    const after = await afterRestart(app.home, async (driver) => {
      await find(driver, ".auth-panel", "the sign-in screen");
      await typeInto(driver, "#auth-email", analyst.email);
      await typeInto(driver, "#auth-passcode", analyst.passcode);
      await press(driver, Key.ENTER);
      await find(driver, ".app-shell", "the workspace after signing in again", 30000);
    });
    outcomes.push({ sent, ...after });
    console.log(`try ${round + 1}: sent ${JSON.stringify(sent)}; after a restart: accounts ${JSON.stringify(after.accounts)}, data key ${after.dataKey}, signed in by keyboard, load ${after.loaded.ok ? "ok" : after.loaded.error}`);
  }
  for (const [i, o] of outcomes.entries()) {
    assert.deepEqual(o.sent, ["secure_auth_register"], `try ${i + 1}: one register sent`);
    assert.deepEqual(o.accounts, [analyst.email], `try ${i + 1}: one account stored`);
    assert.ok(o.loaded.ok, `try ${i + 1}: the load after a restart: ${o.loaded.error}`);
  }
});

test("two registers sent at once on a fresh workspace: one account, whose file and data key open each other after a restart", T, async () => {
  const outcomes = [];
  const payload = JSON.stringify({ sessions: { c1: { id: "c1", title: "Harbour" } }, activeSessionId: "c1" });
  for (let round = 0; round < TRIES; round++) {
    const app = await startApp();
    let answers;
    try {
      answers = await sendAtOnce(app.driver, [{ cmd: "secure_auth_register", args: registerArgs }, { cmd: "secure_auth_register", args: registerArgs }]);
      const saved = await call(app.driver, "secure_vault_save", { payload });
      assert.ok(saved.ok, `the save after registering: ${saved.error}`);
    } finally {
      await app.quit();
    }
    const after = await afterRestart(app.home, async (driver) => {
      const again = await call(driver, "secure_auth_login", loginArgs);
      assert.ok(again.ok, `try ${round + 1}: the login after a restart: ${again.error}`);
    });
    const summary = answers.map((a) => (a.ok ? "ok" : a.error));
    const cases = after.loaded.ok && after.loaded.value ? Object.keys(after.loaded.value.sessions) : [];
    outcomes.push({ summary, cases, ...after });
    console.log(`try ${round + 1}: answered ${JSON.stringify(summary)}; after a restart: accounts ${JSON.stringify(after.accounts)}, data key ${after.dataKey}, login ok, load ${JSON.stringify(cases)}`);
  }
  for (const [i, o] of outcomes.entries()) {
    assert.deepEqual([...o.summary].sort(), ["exists", "ok"], `try ${i + 1}: one register made the account`);
    assert.deepEqual(o.cases, ["c1"], `try ${i + 1}: the stored case loads`);
  }
});

test("two logins sent at once, then a load: every load answers every stored case, also after a restart", T, async () => {
  const CASES = 60;
  const sessions = Object.fromEntries(Array.from({ length: CASES }, (_, i) => [`case-${i}`, {
    id: `case-${i}`, title: `Case ${i}`,
    messages: Array.from({ length: 40 }, (_, m) => ({ id: m, text: `message ${m} `.repeat(20) })),
  }]));
  const app = await startApp();
  const counts = [];
  try {
    assert.ok((await call(app.driver, "secure_auth_register", registerArgs)).ok);
    assert.ok((await call(app.driver, "secure_vault_save", { payload: JSON.stringify({ sessions, activeSessionId: "case-0" }) })).ok);
    for (let round = 0; round < 2 * TRIES; round++) {
      assert.ok((await call(app.driver, "secure_auth_logout")).ok);
      // The page's load follows the first login's answer, while the second one still runs.
      const [first, second, loaded] = await app.driver.executeAsyncScript(
        `const [login, done] = arguments;
         const handler = window.webkit.messageHandlers.lumivane;
         const send = (cmd, args) => handler.postMessage(JSON.stringify({ cmd, args })).then(
           (text) => ({ ok: true, value: JSON.parse(text) }), (error) => ({ ok: false, error: String(error) }));
         const one = send("secure_auth_login", login);
         const two = send("secure_auth_login", login);
         const load = one.then(() => send("secure_vault_load", {}));
         Promise.all([one, two, load]).then(done);`,
        loginArgs);
      const count = loaded.ok && loaded.value ? Object.keys(loaded.value.sessions).length : loaded.error ?? "null";
      counts.push({ first: first.ok, second: second.ok, count });
    }
  } finally {
    await app.quit();
  }
  console.log(`stored ${CASES} cases; per try (login, login, cases loaded): ${counts.map((c) => `${c.first && c.second ? "ok" : "FAILED"}/${c.count}`).join(" ")}`);
  const after = await afterRestart(app.home, async (driver) => {
    assert.ok((await call(driver, "secure_auth_login", loginArgs)).ok);
  });
  const afterCount = after.loaded.ok && after.loaded.value ? Object.keys(after.loaded.value.sessions).length : after.loaded.error;
  console.log(`after a restart: accounts ${JSON.stringify(after.accounts)}, data key ${after.dataKey}, load ${afterCount} cases`);
  for (const [i, c] of counts.entries()) {
    assert.ok(c.first && c.second, `try ${i + 1}: both logins answered ok`);
    assert.equal(c.count, CASES, `try ${i + 1}: the load answered every stored case`);
  }
  assert.equal(afterCount, CASES);
});
