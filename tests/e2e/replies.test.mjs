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

/** The agent's answers the page will see, each under a session of its own: large, large with wide characters, and small. */
const TEXTS = {
  large: "Harbour watch report line, nothing new. ".repeat(60000) + "End.",
  wide: "Ligação 🙂 — 港口 segredo; presente. ".repeat(30000) + "Fim.",
  small: "Noted.",
};
const digest = (text) => crypto.createHash("sha256").update(text, "utf8").digest("hex");
/** The gateway answers each session's chats with that session's text (its first matching rule counts). */
const rulesBySession = () => ({
  ...Object.fromEntries(Object.entries(TEXTS).map(([session, text]) => [`POST */api/sessions/${session}/chat`, chatAnswer(text)])),
  ...gatewayRules(chatAnswer(TEXTS.small)),
});

test("dozens of large answers in flight reach the page whole, and the program lives", T, async () => {
  const home = makeHome();
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), rulesBySession());
  const app = await startApp({ home });
  try {
    const { driver } = app;
    const pid = await programPid(app);
    const saved = await call(driver, "save_integration_config", {
      config: { hermesGatewayUrl: gateway.url, hermesApiKey: "k", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "", telegramApiHash: "" },
    });
    assert.deepEqual(saved, { ok: true, value: null });
    await driver.manage().setTimeouts({ script: (SECONDS + 60) * 1000 });

    // The page keeps 48 commands in flight: agent chats of each size (the chat's session says which
    // answer it gets), health probes, settings reads and unknown commands. It checks every chat
    // answer against its session's text and counts, for each size, the answers that came whole,
    // those that came changed and those that failed.
    const expected = Object.fromEntries(Object.entries(TEXTS).map(([session, text]) => [session, digest(text)]));
    let result;
    let failure = null;
    try {
      result = await driver.executeAsyncScript(`
        const [seconds, expected, done] = arguments;
        const h = window.webkit.messageHandlers.lumivane;
        const hex = async (text) => [...new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)))]
          .map((b) => b.toString(16).padStart(2, "0")).join("");
        const chat = (session) => (i) => ["hermes_session_chat", { request: { message: "question " + i, language: "en", hermesSessionId: session,
          context: { investigationSessionId: "c", caseName: "Case", scanTarget: "", selectedNodeId: null, nodeCount: 0,
            edgeCount: 0, watchlist: [], recentStreamCount: 0 } } }];
        const mix = [chat("large"), () => ["hermes_health", {}], chat("wide"),
          () => ["load_integration_config", {}], () => ["no_such_command", { text: "ünïcødé" }], chat("small")];
        const stats = { answered: 0 };
        for (const session of Object.keys(expected)) stats[session] = { whole: 0, changed: [], failed: [] };
        const end = Date.now() + seconds * 1000;
        let i = 0;
        const one = async () => {
          while (Date.now() < end) {
            const [cmd, args] = mix[i % mix.length](i++);
            const answer = await h.postMessage(JSON.stringify({ cmd, args })).then((t) => ({ t }), (e) => ({ e: String(e) }));
            stats.answered++;
            if (cmd !== "hermes_session_chat") continue;
            const count = stats[args.request.hermesSessionId];
            if (answer.e !== undefined) { count.failed.push(answer.e.slice(0, 200)); continue; }
            const message = JSON.parse(answer.t).message;
            if ((await hex(message)) === expected[args.request.hermesSessionId]) count.whole++;
            else count.changed.push(message.length);
          }
        };
        Promise.all(Array.from({ length: 48 }, one)).then(() => done(stats), (e) => done({ error: String(e) }));`,
      SECONDS, expected);
    } catch (error) {
      failure = error;
    }
    await sleep(500); // a death caused by the last answers shows within this
    assert.ok(alive(pid), `the program died while the answers were on their way${failure ? ` (the page's session: ${failure.name})` : ""}`);
    if (failure) throw failure;
    assert.equal(result.error, undefined, result.error);
    console.log(`${result.answered} answers; agent chats whole: ${Object.keys(TEXTS).map((s) => `${result[s].whole} ${s}`).join(", ")} ` +
      `(the large ones ${TEXTS.large.length} and ${TEXTS.wide.length} characters)`);
    for (const session of Object.keys(TEXTS)) {
      assert.deepEqual(result[session].failed, [], `no ${session} answer fails`);
      assert.deepEqual(result[session].changed, [], `every ${session} answer arrives whole`);
    }
    // Enough of each size to have been in flight together.
    for (const session of ["large", "wide"]) assert.ok(result[session].whole >= 10, `only ${result[session].whole} ${session} answers came back whole`);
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
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer(TEXTS.wide, { delay: 12 })));
  const app = await startApp({ home });
  try {
    const { driver } = app;
    const pid = await programPid(app);
    await call(driver, "save_integration_config", {
      config: { hermesGatewayUrl: gateway.url, hermesApiKey: "k", nvidiaApiKey: "", nvidiaNimEndpoint: "", openaiApiKey: "", telegramApiId: "", telegramApiHash: "" },
    });
    await driver.manage().setTimeouts({ script: 60000 });
    const expected = digest(TEXTS.wide);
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
