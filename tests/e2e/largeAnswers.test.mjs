// A gateway whose chat answer never ends, or runs far past any real one: the chat fails within
// seconds with a text naming the limit (an error body shows its first part), and the program's
// memory stays near its idle level.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { descendants, makeHome, programPid, startApp, waitFor } from "./harness.mjs";
import { By, Key, openCaseWithGateway, typeInto } from "./page.mjs";
import { chatAnswer, gatewayRules, startFakeGateway } from "./fakes.mjs";

const T = { timeout: 240000 };
const MB = 1 << 20;
const LIMIT_TEXT = "the body runs past the limit of 32 MiB";

/** The most resident memory the process has held, in bytes. */
const highWater = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
const bubbles = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.agent-chat-bubble')].map((b) => b.textContent)");

test("an endless or 50 MB chat answer fails within seconds naming the limit, in bounded memory", T, async () => {
  const home = makeHome();
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer("Noted.")), { lifetime: 230 });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await openCaseWithGateway(driver, gateway.url, "Harbour watch");
    const pid = await programPid(app);
    const web = descendants(pid).find((p) => p.name.startsWith("WebKitWebProc"))?.pid;
    assert.ok(web, `a web process under the program: ${JSON.stringify(descendants(pid))}`);

    // One chat that succeeds, so that the idle figure has every part of the path loaded.
    const ask = async (question) => {
      const before = (await bubbles(driver)).length;
      const started = Date.now();
      await typeInto(driver, ".agent-chat-input", question);
      await driver.findElement(By.css(".agent-chat-input")).sendKeys(Key.ENTER);
      // Without a limit an endless answer would run to the 90 s request timeout, past this wait.
      const said = await waitFor(async () => {
        const all = await bubbles(driver);
        return all.length >= before + 2 && all;
      }, { what: `the answer to "${question}"`, timeoutMs: 30000 });
      return { answer: said.at(-1), seconds: (Date.now() - started) / 1000 };
    };
    assert.equal((await ask("Hello?")).answer, "Noted.");
    const figures = { idle: { program: highWater(pid), web: highWater(web) } };

    // [name, the gateway's answer, what the analyst reads]
    const cases = [
      ["50 MB", chatAnswer("x".repeat(50_000_000)), (said) => said.includes(LIMIT_TEXT)],
      ["endless", { body: '{"output":"', content_type: "application/json", endless: true }, (said) => said.includes(LIMIT_TEXT)],
      ["endless error", { status: 502, body: "upstream broke ", endless: true },
        (said) => said.startsWith("Hermes HTTP 502 Bad Gateway: upstream broke upstream broke ")],
    ];
    const names = ["idle", ...cases.map(([name]) => name)];
    for (const [name, answer, reads] of cases) {
      gateway.setRules(gatewayRules(answer));
      const { answer: said, seconds } = await ask(`What does the ${name} answer hold?`);
      assert.ok(reads(said), `${name}: ${said.slice(0, 300)}`);
      figures[name] = { program: highWater(pid), web: highWater(web), seconds };
      if (name === "endless") await app.screenshot("large-answer-endless-limit");
    }
    const line = (name) => `${name}: program ${Math.round(figures[name].program / MB)} MB, web ${Math.round(figures[name].web / MB)} MB` +
      (figures[name].seconds === undefined ? "" : `, failed after ${figures[name].seconds.toFixed(1)} s`);
    console.log(`peak memory (VmHWM) — ${names.map(line).join("; ")}`);
    for (const name of names.slice(1)) {
      assert.ok(figures[name].program - figures.idle.program < 100 * MB, line(name));
      assert.ok(figures[name].web - figures.idle.web < 100 * MB, line(name));
    }

    // The gateway works again for the next chat.
    gateway.setRules(gatewayRules(chatAnswer("Back again.")));
    assert.equal((await ask("Still there?")).answer, "Back again.");
  } finally {
    await app.quit();
    await gateway.stop();
  }
});
