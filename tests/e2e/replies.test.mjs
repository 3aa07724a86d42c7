// Issue 21: the program died in JavaScriptCore (a heap corruption caught by its allocator, or a
// string hashed from freed memory) while many large answers were on their way to the page. Here
// the page keeps dozens of commands in flight for a while, large agent answers among them (some
// with text outside Latin-1), and every answer must arrive whole with the program still running.
import { test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import path from "node:path";
import { alive, call, makeHome, programPid, sleep, startApp } from "./harness.mjs";
import { chatAnswer, gatewayRules, startFakeGateway } from "./fakes.mjs";

const SECONDS = 30;
const T = { timeout: 240000 };

/** Three agent answers the page will see: large, large with wide characters, and small. */
const TEXTS = [
  "Harbour watch report line, nothing new. ".repeat(60000) + "End.",
  "Ligação 🙂 — 港口 segredo; presente. ".repeat(30000) + "Fim.",
  "Noted.",
];
const digest = (text) => crypto.createHash("sha256").update(text, "utf8").digest("hex");

test("dozens of large answers in flight reach the page whole, and the program lives", T, async () => {
  const home = makeHome();
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer(TEXTS[0])));
  const app = await startApp({ home });
  try {
    const { driver } = app;
    const pid = await programPid(app);
    const saved = await call(driver, "save_integration_config", {
      config: { hermesGatewayUrl: gateway.url, hermesApiKey: "k", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "", telegramApiHash: "" },
    });
    assert.deepEqual(saved, { ok: true, value: null });
    await driver.manage().setTimeouts({ script: (SECONDS + 60) * 1000 });

    // The gateway's answer changes every few seconds while the page keeps 48 commands in flight:
    // agent chats (whose answers are the large texts), health probes, settings reads and unknown
    // commands. The page checks each chat answer against the texts it may be.
    const expected = TEXTS.map((t) => digest(t));
    const rotation = setInterval(() => gateway.setRules(gatewayRules(chatAnswer(TEXTS[Math.floor(Math.random() * TEXTS.length)]))), 1500);
    let result;
    let failure = null;
    try {
      result = await driver.executeAsyncScript(`
        const [seconds, expected, done] = arguments;
        const h = window.webkit.messageHandlers.lumivane;
        const hex = async (text) => [...new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)))]
          .map((b) => b.toString(16).padStart(2, "0")).join("");
        const request = (i) => ({ request: { message: "question " + i, language: "en", hermesSessionId: null,
          context: { investigationSessionId: "c", caseName: "Case", scanTarget: "", selectedNodeId: null, nodeCount: 0,
            edgeCount: 0, watchlist: [], recentStreamCount: 0 } } });
        const mix = [(i) => ["hermes_session_chat", request(i)], () => ["hermes_health", {}], (i) => ["hermes_session_chat", request(i)],
          () => ["load_integration_config", {}], () => ["no_such_command", { text: "ünïcødé" }], (i) => ["hermes_session_chat", request(i)]];
        const stats = { answered: 0, chats: 0, wrong: [] };
        const end = Date.now() + seconds * 1000;
        let i = 0;
        const one = async () => {
          while (Date.now() < end) {
            const [cmd, args] = mix[i % mix.length](i++);
            const answer = await h.postMessage(JSON.stringify({ cmd, args })).then((t) => ({ t }), (e) => ({ e: String(e) }));
            stats.answered++;
            if (cmd !== "hermes_session_chat" || answer.e) continue;
            stats.chats++;
            const message = JSON.parse(answer.t).message;
            if (!expected.includes(await hex(message))) stats.wrong.push(message.length);
          }
        };
        Promise.all(Array.from({ length: 48 }, one)).then(() => done(stats), (e) => done({ error: String(e) }));`,
      SECONDS, expected);
    } catch (error) {
      failure = error;
    } finally {
      clearInterval(rotation);
    }
    await sleep(500); // a death caused by the last answers shows within this
    assert.ok(alive(pid), `the program died while the answers were on their way${failure ? ` (the page's session: ${failure.name})` : ""}`);
    if (failure) throw failure;
    assert.equal(result.error, undefined, result.error);
    assert.ok(result.chats > 50, `only ${result.chats} chat answers came back`);
    assert.deepEqual(result.wrong, [], "every chat answer is one of the gateway's texts, whole");
    console.log(`${result.answered} answers, ${result.chats} of them agent chats of up to ${TEXTS[0].length} characters`);
    // The page still talks to the program afterwards.
    assert.deepEqual(await call(driver, "secure_has_accounts"), { ok: true, value: false });
  } finally {
    await app.quit().catch(() => undefined);
    await gateway.stop();
  }
});

// WebKit lets its script context go once it has not used it for 10 s (WebKitGTK 2.50), and makes
// a new one when next needed. Answers still on their way then (slow agent answers, here 40 at once,
// 12 s after their questions, to a page that asks nothing meanwhile) must not bring the program
// down either: made in the context of the message they answer, they did.
test("a crowd of slow answers to a page that went quiet reach it whole, and the program lives", T, async () => {
  const home = makeHome();
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer(TEXTS[1], { delay: 12 })));
  const app = await startApp({ home });
  try {
    const { driver } = app;
    const pid = await programPid(app);
    await call(driver, "save_integration_config", {
      config: { hermesGatewayUrl: gateway.url, hermesApiKey: "k", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "", telegramApiHash: "" },
    });
    await driver.manage().setTimeouts({ script: 60000 });
    const expected = digest(TEXTS[1]);
    for (let round = 0; round < 2; round++) {
      let result;
      let failure = null;
      try {
        result = await driver.executeAsyncScript(`
          const [expected, done] = arguments;
          const h = window.webkit.messageHandlers.lumivane;
          const hex = async (text) => [...new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)))]
            .map((b) => b.toString(16).padStart(2, "0")).join("");
          const request = (i) => ({ request: { message: "slow " + i, language: "en", hermesSessionId: null,
            context: { investigationSessionId: "c", caseName: "Case", scanTarget: "", selectedNodeId: null, nodeCount: 0,
              edgeCount: 0, watchlist: [], recentStreamCount: 0 } } });
          Promise.all(Array.from({ length: 40 }, (_, i) => h.postMessage(JSON.stringify({ cmd: "hermes_session_chat", args: request(i) }))
            .then(async (t) => (await hex(JSON.parse(t).message)) === expected, () => false)))
            .then((r) => done(r.filter(Boolean).length), (e) => done(String(e)));`, expected);
      } catch (error) {
        failure = error;
      }
      await sleep(500); // a death caused by the last answers shows within this
      assert.ok(alive(pid), `the program died in round ${round + 1}${failure ? ` (the page's session: ${failure.name})` : ""}`);
      if (failure) throw failure;
      assert.equal(result, 40, `round ${round + 1}: every slow answer arrives whole`);
    }
  } finally {
    await app.quit().catch(() => undefined);
    await gateway.stop();
  }
});
