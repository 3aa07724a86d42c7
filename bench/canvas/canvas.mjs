// See ./run. Interleaves, per run: the bare page, the program in the review-desk style, and the
// program in the halo style; prints medians with their spread.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { sleep, startApp } from "../../tests/e2e/harness.mjs";
import { Origin, find, signIn } from "../../tests/e2e/page.mjs";
import { countSaves, registerWithCase, setSettings, storeWorkspace } from "../../tests/e2e/canvasSupport.mjs";
import { drawnProbe, generateGraph } from "./graph.mjs";

const RUNS = Number(process.env.LUMIVANE_BENCH_RUNS ?? 5);
const { nodes, edges } = generateGraph();
const at = "2026-03-01T10:00:00.000Z";

function caseRecord(id, title, graph) {
  return {
    id, title, caseName: title, workspaceName: "Bench", createdAt: at, updatedAt: at, pinned: false, archived: false,
    activeTool: "select", nodes: graph.nodes, edges: graph.edges, selectedNodeId: null, intelHits: [], riskReview: null,
    briefData: null, scanLoaded: true, correlated: false, intelStripOpen: false, commandLog: [], watchlist: [], chatMessages: [],
    agentSource: null, scanTarget: "", scanContext: "", agentPresences: [], pendingOps: [], activePresenceId: null,
    hermesSessionId: null, telegram: { authorized: false, username: null, monitoringActive: false, monitoredChats: [] },
    monitorStreams: { telegram: [], discord: [], openweb: [] }, activeMonitorPlatform: "telegram", auditLog: [],
  };
}

// PSS (KiB) of the web content process among the descendants of `pid`.
function webProcessPss(pid) {
  const kids = (p) => fs.readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number).filter((c) => {
    try {
      const stat = fs.readFileSync(`/proc/${c}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === p;
    } catch { return false; }
  });
  let total = 0;
  const queue = kids(pid);
  while (queue.length) {
    const p = queue.shift();
    queue.push(...kids(p));
    try {
      if (!fs.readFileSync(`/proc/${p}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      total += Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))?.[1] ?? 0);
    } catch {}
  }
  return total;
}

const server = http.createServer((req, res) => {
  const file = path.join(process.env.LUMIVANE_BARE_DIR, path.basename(new URL(req.url, "http://x").pathname) || "bare.html");
  fs.readFile(file, (error, body) => {
    if (error) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html" }).end(body);
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const bareUrl = `http://127.0.0.1:${server.address().port}/bare.html`;

async function bare() {
  const app = await startApp({ binary: process.env.LUMIVANE_BLANK_BIN, browserName: "Blank", waitForRoot: false });
  try {
    await app.driver.get(bareUrl);
    await app.driver.wait(() => app.driver.executeScript("return typeof window.__mount === 'function'"), 15000);
    const drawMs = await app.driver.executeAsyncScript("window.__mount().then(arguments[0])");
    await sleep(1000);
    return { drawMs, pssKiB: webProcessPss(app.driverPid) };
  } finally {
    await app.quit();
  }
}

let home = null;
async function program(style, nextStyle) {
  const app = await startApp(home ? { home } : {});
  home = app.home;
  const { driver } = app;
  try {
    await signIn(app.driver);
    await find(driver, ".lv-session-card-active");
    await sleep(1000);
    await driver.executeScript(drawnProbe);
    const drawMs = await driver.executeAsyncScript(`
      const done = arguments[0];
      const card = [...document.querySelectorAll(".lv-session-card")].find((c) => c.textContent.includes("Big case"));
      const t0 = performance.now();
      card.click();
      window.__whenDrawn(${nodes.length}, t0).then(done);`);
    await sleep(1500);
    const pssKiB = webProcessPss(app.driverPid);
    const saves = await countSaves(driver);
    // The node drawn nearest the middle of the canvas, grabbed at its middle.
    const grab = await driver.executeScript(`
      const pane = document.querySelector(".react-flow").getBoundingClientRect();
      const cx = pane.left + pane.width / 2, cy = pane.top + pane.height / 2;
      let best = null;
      for (const n of document.querySelectorAll(".react-flow__node")) {
        const r = n.getBoundingClientRect();
        const d = Math.hypot(r.left + r.width / 2 - cx, r.top + r.height / 2 - cy);
        if (!best || d < best.d) best = { d, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }
      return best;`);
    let actions = driver.actions().move({ origin: Origin.VIEWPORT, x: grab.x, y: grab.y }).press();
    for (let i = 0; i < 20; i++) actions = actions.move({ origin: Origin.POINTER, x: 8, y: 5, duration: 15 });
    await actions.release().perform();
    await sleep(1500);
    const dragSaves = await saves();
    const idle = await countSaves(driver);
    await sleep(2000);
    const idleSaves = await idle();
    // Back to the small case, so the next launch opens the big one again; and the next style.
    await driver.executeScript(`[...document.querySelectorAll(".lv-session-card")].find((c) => c.textContent.includes("Start"))?.click()`);
    await setSettings(driver, { graphStyle: nextStyle });
    await sleep(800);
    return { style, drawMs, dragSaves, idleSaves, pssKiB };
  } finally {
    await app.quit();
  }
}

// Setup: an analyst with a small open case and the big one, in the review-desk style first.
{
  const app = await startApp();
  home = app.home;
  try {
    await registerWithCase(app);
    const big = caseRecord("case-big", "Big case", { nodes, edges });
    const start = caseRecord("case-start", "Start", { nodes: [], edges: [] });
    await storeWorkspace(app.driver, { [big.id]: big, [start.id]: start }, start.id, { graphStyle: "drovant" });
  } finally {
    await app.quit();
  }
}

await bare(); // warms the file cache
const runs = { bare: [], drovant: [], halo: [] };
for (let i = 0; i < RUNS; i++) {
  runs.bare.push(await bare());
  runs.drovant.push(await program("drovant", "halo"));
  runs.halo.push(await program("halo", "drovant"));
}
server.close();

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs) => `${Math.round(sorted(xs)[0])}–${Math.round(sorted(xs).at(-1))}`;
const col = (rs, key) => rs.map((r) => r[key]);
const b = median(col(runs.bare, "drawMs"));
console.log(`runs: ${RUNS} each, interleaved (median, range); graph: ${nodes.length} nodes, ${edges.length} edges`);
console.log(`open to first drawn frame   bare widget ${Math.round(b)} ms (${spread(col(runs.bare, "drawMs"))})`);
for (const style of ["drovant", "halo"]) {
  const d = col(runs[style], "drawMs");
  console.log(`                            ${style.padEnd(7)} ${Math.round(median(d))} ms (${spread(d)})   ratio ${(median(d) / b).toFixed(2)} (goal <= 1.5)`);
}
for (const style of ["drovant", "halo"]) {
  console.log(`saves, ${style.padEnd(7)}: one 20-step drag ${median(col(runs[style], "dragSaves"))} (${spread(col(runs[style], "dragSaves"))}; goal 1)   2 s idle ${median(col(runs[style], "idleSaves"))} (${spread(col(runs[style], "idleSaves"))}; goal 0)`);
}
const mib = (k) => (k / 1024).toFixed(1);
console.log(`web process PSS after drawing   bare ${mib(median(col(runs.bare, "pssKiB")))} MiB   drovant ${mib(median(col(runs.drovant, "pssKiB")))} MiB   halo ${mib(median(col(runs.halo, "pssKiB")))} MiB`);
