// Measures, for the program and for a bare WebKitGTK window, each launched through WebKitWebDriver:
// the program's own start (its process start time) to first contentful paint, the PSS of the launched process tree once the page settled,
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

const CLOCK_TICKS = 100; // USER_HZ on Linux

// When the process `pid` started, in epoch milliseconds: its start in clock ticks after boot, set
// against the current uptime (both to 10 ms).
function processStartEpoch(pid) {
  const now = Date.now();
  const uptimeSec = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const startTicks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  return now - (uptimeSec - startTicks / CLOCK_TICKS) * 1000;
}

// The launched program: the driver's child running `binary` (the web processes are its children).
function programPid(driverPid, binary) {
  const target = fs.realpathSync(binary);
  for (const pid of children(driverPid)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === target) return pid;
    } catch {}
  }
  throw new Error(`no ${binary} under the driver`);
}

async function measure({ binary, browserName, roundTrip }) {
  const app = await startApp({ binary, browserName, waitForRoot: false });
  try {
    const startedAt = processStartEpoch(programPid(app.driverPid, binary));
    const [navigatedAt, paintedAt] = await firstPaintEpoch(app.driver);
    await sleep(1500);
    const result = { startMs: paintedAt - startedAt, navMs: navigatedAt - startedAt, pssKiB: treePss(app.driverPid) };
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
const spread = (xs) => `${Math.min(...xs).toFixed(2)}–${Math.max(...xs).toFixed(2)}`;
// Each pair ran back to back, so its ratio sees the same machine load; the ratios' median is the figure.
const ratios = (key) => runs.program.map((r, i) => r[key] / runs.blank[i][key]);
const p = { nav: summary(runs.program, "navMs"), start: summary(runs.program, "startMs"), pss: summary(runs.program, "pssKiB"), rtt: summary(runs.program, "rttMs") };
const b = { nav: summary(runs.blank, "navMs"), start: summary(runs.blank, "startMs"), pss: summary(runs.blank, "pssKiB") };
const fmt = (x, d = 0) => x.toFixed(d);
const startRatios = ratios("startMs");
const pssRatios = ratios("pssKiB");
console.log(`runs: ${RUNS} interleaved pairs (medians; ratios are the median of the pairs' ratios, with their range)`);
console.log(`program start to first paint   Lumivane ${fmt(p.start)} ms   blank ${fmt(b.start)} ms   ratio ${fmt(median(startRatios), 2)} [${spread(startRatios)}] (goal <= 1.20)`);
console.log(`  of which program start to navigation start: Lumivane ${fmt(p.nav)} ms   blank ${fmt(b.nav)} ms`);
console.log(`process tree PSS        Lumivane ${fmt(p.pss / 1024, 1)} MiB   blank ${fmt(b.pss / 1024, 1)} MiB   ratio ${fmt(median(pssRatios), 2)} [${spread(pssRatios)}] (goal <= 1.25)`);
console.log(`page-to-native round trip (secure_is_unlocked, median of 20 batches of 50)   ${fmt(p.rtt, 3)} ms (goal <= 3)`);
if (process.env.LUMIVANE_BENCH_DETAIL) {
  for (const [i, r] of runs.program.entries()) {
    console.log(`  pair ${i + 1}: Lumivane nav ${fmt(r.navMs)} paint ${fmt(r.startMs)}   blank nav ${fmt(runs.blank[i].navMs)} paint ${fmt(runs.blank[i].startMs)}`);
  }
}
