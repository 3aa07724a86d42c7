// Measures, for the program and for a bare WebKitGTK window, each launched through WebKitWebDriver:
// launch to first contentful paint, the PSS of the launched process tree once the page settled,
// and (program only) the median round trip of a trivial command from the page.
import fs from "node:fs";
import { call, sleep, startApp } from "../tests/e2e/harness.mjs";

const RUNS = Number(process.env.LUMIVANE_BENCH_RUNS ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

// PSS in KiB of every descendant of `pid` (the driver itself excluded).
function treePss(pid) {
  let total = 0;
  const queue = children(pid);
  while (queue.length) {
    const p = queue.shift();
    queue.push(...children(p));
    try {
      const rollup = fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {}
  }
  return total;
}

async function firstPaintEpoch(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[0];
    const read = () => {
      const paint = performance.getEntriesByName("first-contentful-paint")[0] ?? performance.getEntriesByName("first-paint")[0];
      if (paint) return done([performance.timeOrigin, performance.timeOrigin + paint.startTime]);
      setTimeout(read, 20);
    };
    read();`);
}

async function measure({ binary, browserName, roundTrip }) {
  const launchedAt = Date.now();
  const app = await startApp({ binary, browserName, waitForRoot: false });
  try {
    const [navigatedAt, paintedAt] = await firstPaintEpoch(app.driver);
    await sleep(1500);
    const result = { startMs: paintedAt - launchedAt, navMs: navigatedAt - launchedAt, pssKiB: treePss(app.driverPid) };
    if (roundTrip) {
      for (let i = 0; i < 50; ++i) await call(app.driver, "secure_is_unlocked"); // warm-up
      // WebKit coarsens performance.now(), so time batches of sequential calls.
      result.rttMs = await app.driver.executeAsyncScript(`
        const done = arguments[0];
        (async () => {
          const perCall = [];
          for (let batch = 0; batch < 20; ++batch) {
            const t = performance.now();
            for (let i = 0; i < 50; ++i) {
              try { await window.webkit.messageHandlers.lumivane.postMessage('{"cmd":"secure_is_unlocked","args":{}}'); } catch {}
            }
            perCall.push((performance.now() - t) / 50);
          }
          perCall.sort((a, b) => a - b);
          return perCall[perCall.length >> 1];
        })().then(done);`);
    }
    return result;
  } finally {
    await app.quit();
  }
}

const program = { binary: process.env.LUMIVANE_BIN, browserName: "Lumivane", roundTrip: true };
const blank = { binary: process.env.LUMIVANE_BLANK_BIN, browserName: "Blank", roundTrip: false };
const runs = { program: [], blank: [] };
await measure(blank); // warms the file cache for both
for (let i = 0; i < RUNS; ++i) {
  runs.blank.push(await measure(blank));
  runs.program.push(await measure(program));
}
const summary = (rs, key) => median(rs.map((r) => r[key]));
const p = { nav: summary(runs.program, "navMs"), start: summary(runs.program, "startMs"), pss: summary(runs.program, "pssKiB"), rtt: summary(runs.program, "rttMs") };
const b = { nav: summary(runs.blank, "navMs"), start: summary(runs.blank, "startMs"), pss: summary(runs.blank, "pssKiB") };
const fmt = (x, d = 0) => x.toFixed(d);
console.log(`runs: ${RUNS} each (medians)`);
console.log(`launch to first paint   Lumivane ${fmt(p.start)} ms   blank ${fmt(b.start)} ms   ratio ${fmt(p.start / b.start, 2)} (goal <= 1.20)`);
console.log(`  of which launch to navigation start: Lumivane ${fmt(p.nav)} ms   blank ${fmt(b.nav)} ms`);
console.log(`process tree PSS        Lumivane ${fmt(p.pss / 1024, 1)} MiB   blank ${fmt(b.pss / 1024, 1)} MiB   ratio ${fmt(p.pss / b.pss, 2)} (goal <= 1.25)`);
console.log(`page-to-native round trip (secure_is_unlocked, median of 20 batches of 50)   ${fmt(p.rtt, 3)} ms (goal <= 3)`);
