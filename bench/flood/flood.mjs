// See ./run. Per run, interleaved: the idle desk, a burst of 1,000 and a burst of 10,000 messages.
import fs from "node:fs";
import path from "node:path";
import { FAKES_BIN, makeHome, sleep, startApp, waitFor } from "../../tests/e2e/harness.mjs";
import { find, findX, paletteTheme, watchFirstChat } from "../../tests/e2e/page.mjs";
import { fakeBridge } from "../../tests/e2e/fakes.mjs";

const RUNS = Number(process.env.LUMIVANE_BENCH_RUNS ?? 3);
const KINDS = [0, 1000, 10000];
const TICK_HZ = 100; // USER_HZ on Linux
let idleCpu = 0; // CPU share of the idle desk in this run, a fraction of one core

function children(pid) {
  return fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number).filter((c) => {
    try {
      const stat = fs.readFileSync(`/proc/${c}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid;
    } catch { return false; }
  });
}
function descendants(pid) {
  const out = [];
  const queue = children(pid);
  while (queue.length) {
    const p = queue.shift();
    out.push(p);
    queue.push(...children(p));
  }
  return out;
}
const comm = (pid) => { try { return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim(); } catch { return ""; } };
const ticks = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(f[11]) + Number(f[12]);
  } catch { return 0; }
};
const pss = (pid) => {
  try { return Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0); } catch { return 0; }
};

// Frame gaps of the page: the longest wait between two animation frames, and long tasks where WebKit reports them.
const RECORDER = `
  window.__gaps = { max: 0, over100: 0, longtasks: 0, last: performance.now() };
  const step = (t) => { const g = t - window.__gaps.last; if (g > window.__gaps.max) window.__gaps.max = g;
    if (g > 100) window.__gaps.over100++; window.__gaps.last = t; requestAnimationFrame(step); };
  requestAnimationFrame(step);
  try { new PerformanceObserver((l) => { window.__gaps.longtasks += l.getEntries().length; }).observe({ entryTypes: ["longtask"] }); }
  catch { window.__gaps.longtasks = -1; }`;

async function once(burst) {
  const home = makeHome();
  const { dir } = fakeBridge(path.join(home, "fake-bridge"), {
    signedIn: true, username: "bench", chats: [{ id: "-1001", title: "Harbour watch", username: null, kind: "channel" }],
  });
  const env = { FAKE_BRIDGE_DIR: dir, FAKE_MONITOR_BURST: String(burst) };
  const app = await startApp({ home, binary: FAKES_BIN, env });
  const { driver } = app;
  try {
    await watchFirstChat(driver, "Burst");

    const ui = descendants(app.driverPid).find((p) => comm(p) === "lumivane");
    const web = descendants(ui).find((p) => comm(p).startsWith("WebKitWebProces"));
    await sleep(2000);
    const idlePss = pss(web);
    await driver.executeScript(RECORDER);

    // CPU and memory sampled every 100 ms from the click until 4 s after the last message.
    const samples = [];
    let stop = false;
    const sampler = (async () => {
      while (!stop) {
        samples.push({ at: Date.now(), cpu: ticks(ui) + ticks(web), pss: pss(web) });
        await sleep(100);
      }
    })();
    const clicked = Date.now();
    await (await findX(driver, "//button[normalize-space()='Start live monitor']")).click();
    let last = clicked;
    if (burst > 0) {
      const done = path.join(dir, "monitor.burst-done");
      await waitFor(() => fs.existsSync(done) && fs.readFileSync(done, "utf8").length > 0, { what: "the burst", timeoutMs: 120000 });
      last = Math.round(Number(fs.readFileSync(done, "utf8")) * 1000);
      await waitFor(async () => (await driver.executeScript("return document.querySelector('.tg-count')?.textContent")) === `${Math.min(400, burst)} messages`,
        { what: "the stream to fill", timeoutMs: 600000, intervalMs: 250 });
    }
    await sleep(Math.max(0, last + 4000 - Date.now()));
    stop = true;
    await sampler;
    const gaps = await driver.executeScript("return window.__gaps");
    const shown = await driver.executeScript("return document.querySelector('.tg-count')?.textContent");
    if (burst > 0 && samples.length) await app.screenshot(`flood-${burst}`);
    // The note of dropped messages stands at the bottom of the stream, drawn once scrolled to.
    await driver.executeScript("const s = document.querySelector('.tg-card')?.closest('.overflow-y-auto'); if (s) s.scrollTop = s.scrollHeight;");
    const notice = burst > 0
      ? await waitFor(() => driver.executeScript("return document.querySelector('.tg-drop-notice')?.textContent ?? ''"), { what: "the note of dropped messages", timeoutMs: 5000 }).catch(() => "")
      : "";
    if (burst > 0 && samples.length) {
      await app.screenshot(`flood-${burst}-end`);
      await paletteTheme(driver, "monaco");
      await driver.executeScript("const s = document.querySelector('.tg-card')?.closest('.overflow-y-auto'); if (s) s.scrollTop = 0;");
      await sleep(500);
      await app.screenshot(`flood-${burst}-dark`);
    }

    // Idle again: the first moment after the last message from which no 500 ms window uses more
    // than 5 % of a core above the idle desk's own use (its monitor spinner turns too).
    const busy = (a, b) => ((b.cpu - a.cpu) / TICK_HZ) / ((b.at - a.at) / 1000);
    const tail = samples.filter((s) => s.at >= last + 2500);
    const restCpu = tail.length > 1 ? busy(tail[0], tail.at(-1)) : 0;
    if (burst === 0) idleCpu = restCpu;
    let idleAfter = null;
    for (let i = 0; i < samples.length; i++) {
      if (samples[i].at < last) continue;
      let quiet = true;
      for (let j = i; j + 5 < samples.length; j++) if (busy(samples[j], samples[j + 5]) > idleCpu + 0.05) { quiet = false; break; }
      if (quiet && i + 5 < samples.length) { idleAfter = samples[i].at - last; break; }
    }
    // The stand-in monitor runs until stopped; a quit alone would leave it behind.
    await (await findX(driver, "//button[normalize-space()='Stop monitor']")).click();
    await findX(driver, "//button[normalize-space()='Start live monitor']", "the Start button again");
    const peak = Math.max(...samples.map((s) => s.pss));
    return { burst, idlePss, peakPss: peak, endPss: samples.at(-1).pss, ratio: peak / idlePss, maxGap: gaps.max, over100: gaps.over100,
      longtasks: gaps.longtasks, idleAfterMs: idleAfter, restCpu, shown, notice };
  } finally {
    await app.quit();
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const spread = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;

const results = Object.fromEntries(KINDS.map((k) => [k, []]));
for (let run = 0; run < RUNS; run++) {
  for (const burst of KINDS) {
    const r = await once(burst);
    results[burst].push(r);
    console.log(JSON.stringify({ run, ...r }));
  }
}
console.log("\nkind            longest frame gap ms   frames >100 ms   web PSS peak MiB   peak/own idle   CPU idle after last msg ms");
for (const burst of KINDS) {
  const rs = results[burst];
  const col = (f, d = 0) => { const xs = rs.map(f).filter((x) => x !== null); return xs.length ? `${median(xs).toFixed(d)} (${spread(xs)})` : "n/a"; };
  console.log([
    (burst ? `${burst} burst` : "idle desk").padEnd(16),
    col((r) => r.maxGap).padEnd(22),
    col((r) => r.over100).padEnd(16),
    col((r) => r.peakPss / 1024).padEnd(18),
    `${median(rs.map((r) => r.ratio)).toFixed(2)} (${Math.min(...rs.map((r) => r.ratio)).toFixed(2)}–${Math.max(...rs.map((r) => r.ratio)).toFixed(2)})`.padEnd(15),
    burst ? col((r) => r.idleAfterMs) : "-",
  ].join(" "));
}
for (const burst of KINDS.slice(1)) console.log(`${burst}: shown "${results[burst][0].shown}", notice "${results[burst][0].notice}"`);
