// See ./run. Per run, the builds in turn (their order alternating), each in a fresh home with its
// own stand-in gateway: one small chat for the idle figures, then each kind of large answer.
import fs from "node:fs";
import path from "node:path";
import { LUMIVANE_BIN, descendants, makeHome, programPid, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { By, Key, openCaseWithGateway, typeInto } from "../../tests/e2e/page.mjs";
import { chatAnswer, gatewayRules, startFakeGateway } from "../../tests/e2e/fakes.mjs";

const RUNS = Number(process.env.LUMIVANE_BENCH_RUNS ?? 5);
const MB = 1 << 20;
const KINDS = {
  // A reply just under the limit that is read and shown (the page keeps its first part).
  "30 MB reply": chatAnswer("x".repeat(30_000_000)),
  // A reply past the limit, as a gateway would send it (valid JSON, with its length).
  "50 MB reply": chatAnswer("x".repeat(50_000_000)),
  endless: { body: '{"output":"', content_type: "application/json", endless: true },
};
const builds = [{ name: "this build", binary: LUMIVANE_BIN, kinds: ["30 MB reply", "50 MB reply", "endless"] }];
if (process.env.LUMIVANE_BASELINE_BIN) builds.push({ name: "baseline", binary: process.env.LUMIVANE_BASELINE_BIN, kinds: ["30 MB reply", "50 MB reply"] });

const highWater = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
const bubbles = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.agent-chat-bubble')].map((b) => b.textContent)");

async function ask(driver, question) {
  const before = (await bubbles(driver)).length;
  const started = Date.now();
  await typeInto(driver, ".agent-chat-input", question);
  await driver.findElement(By.css(".agent-chat-input")).sendKeys(Key.ENTER);
  await waitFor(async () => (await bubbles(driver)).length >= before + 2, { what: `the answer to "${question}"`, timeoutMs: 180000, intervalMs: 200 });
  return (Date.now() - started) / 1000;
}

/** One build, one kind, in a fresh home: {program, web} growth in bytes and the seconds taken. */
async function measure(build, kind) {
  const home = makeHome();
  const gateway = await startFakeGateway(path.join(home, "fake-gateway"), gatewayRules(chatAnswer("Noted.")));
  const app = await startApp({ home, binary: build.binary });
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 200000 });
    await openCaseWithGateway(driver, gateway.url, "Harbour watch");
    const pid = await programPid(app);
    const web = descendants(pid).find((p) => p.name.startsWith("WebKitWebProc"))?.pid;
    await ask(driver, "Hello?");
    const idle = { program: highWater(pid), web: highWater(web) };
    gateway.setRules(gatewayRules(KINDS[kind]));
    const seconds = await ask(driver, `What does the ${kind} answer hold?`);
    return { program: highWater(pid) - idle.program, web: highWater(web) - idle.web, seconds, idle: idle.program };
  } finally {
    await app.quit();
    await gateway.stop();
  }
}

const results = {};
for (let run = 0; run < RUNS; run++) {
  const order = run % 2 === 0 ? builds : [...builds].reverse();
  for (const build of order) {
    for (const kind of build.kinds) {
      const key = `${build.name}, ${kind}`;
      const r = await measure(build, kind);
      (results[key] ??= []).push(r);
      console.log(`run ${run + 1} ${key}: program +${(r.program / MB).toFixed(0)} MB (idle ${(r.idle / MB).toFixed(0)} MB), web +${(r.web / MB).toFixed(0)} MB, ${r.seconds.toFixed(1)} s`);
    }
  }
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const summary = (xs, unit, scale, digits) => {
  const s = sorted(xs);
  return `${(s[Math.floor(s.length / 2)] / scale).toFixed(digits)} ${unit} (${(s[0] / scale).toFixed(digits)}–${(s.at(-1) / scale).toFixed(digits)})`;
};
console.log(`\nmedians (min–max) over ${RUNS} runs`);
for (const [key, rs] of Object.entries(results)) {
  console.log(`${key}: program peak +${summary(rs.map((r) => r.program), "MB", MB, 0)}, web peak +${summary(rs.map((r) => r.web), "MB", MB, 0)}, ` +
    `answered in ${summary(rs.map((r) => r.seconds), "s", 1, 1)}`);
}
