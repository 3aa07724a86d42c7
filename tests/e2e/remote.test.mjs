// Stored edge styles and the page's security policy in the real window: a case carrying every
// style form that once made the window fetch an address is drawn in both graph styles, and a
// listener on 127.0.0.1 standing for a remote host receives nothing; nor do images, requests or
// stylesheets the page itself would start.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { sleep, startApp, waitFor } from "./harness.mjs";
import { By, find, signIn } from "./page.mjs";
import { edgeIds, homeWithStoredCases, nodeCount, setSettings } from "./canvasSupport.mjs";

const T = { timeout: 420000 };
const at = "2026-03-01T10:00:00.000Z";

/** A listener standing for a remote host; it answers a 1-pixel image to every request it gets. */
async function startBeacon() {
  const requests = [];
  const pixel = Buffer.from("R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==", "base64");
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(200, { "Content-Type": "image/gif", "Access-Control-Allow-Origin": "*" });
    res.end(pixel);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

function telegramNode(id, x, y) {
  return {
    id, type: "telegram", position: { x, y },
    data: {
      label: id, platform: "telegram", chatTitle: "Harbour chat", chatId: "-100", senderId: `s-${id}`, senderName: id,
      snippet: "see you there", fullText: "see you there", signalTags: ["Off-platform migration"], signals: 1, risk: "medium",
      observedAt: at, streamEventId: `ev-${id}`, isNew: false,
    },
  };
}

/** Each hostile style on an edge of its own, every address naming its form; one plain edge. */
function hostileCase(beacon) {
  const hostile = {
    "image-set": { maskImage: `image-set("${beacon}/image-set.png" 1x)` },
    "webkit-image-set": { WebkitMaskImage: `-webkit-image-set("${beacon}/webkit-image-set.png" 1x)` },
    "escaped-url-mask": { maskImage: `\\75rl(${beacon}/escaped-url-mask.png)`, WebkitMaskImage: `\\75rl(${beacon}/escaped-url-mask-webkit.png)` },
    "cursor-image-set": { cursor: `image-set("${beacon}/cursor-image-set.png" 1x), pointer` },
    "stroke-image-set": { stroke: `-webkit-image-set("${beacon}/stroke-image-set.png" 1x)` },
    "background": { backgroundImage: `image-set("${beacon}/background.png" 1x)` },
  };
  const ids = Object.keys(hostile);
  const nodes = [telegramNode("hub", 420, 60), ...ids.map((id, i) => telegramNode(`n-${id}`, 80 + 150 * i, 320)), telegramNode("plain", 760, 60)];
  const edges = [
    ...ids.map((id) => ({ id: `e-${id}`, source: "hub", target: `n-${id}`, type: "signal", style: hostile[id] })),
    { id: "e-plain", source: "hub", target: "plain", type: "signal", data: { relationType: "correlated" }, style: { stroke: "#ff3d00", strokeDasharray: "3 3" } },
  ];
  return {
    id: "case-remote", title: "Stored styles", caseName: "Stored styles", workspaceName: "Drovant Review Desk", createdAt: at, updatedAt: at,
    pinned: false, archived: false, activeTool: "select", nodes, edges, selectedNodeId: null, intelHits: [], riskReview: null, briefData: null,
    scanLoaded: true, correlated: false, intelStripOpen: false, commandLog: [], watchlist: [], chatMessages: [], agentSource: null,
    scanTarget: "", scanContext: "", agentPresences: [], pendingOps: [], activePresenceId: null, hermesSessionId: null,
    telegram: { authorized: false, username: null, monitoringActive: false, monitoredChats: [] },
    monitorStreams: { telegram: [], discord: [], openweb: [] }, activeMonitorPlatform: "telegram", auditLog: [],
  };
}

/** Moves the pointer over each edge, where a cursor image would be asked for. */
async function hoverEdges(driver, ids) {
  for (const id of ids) {
    const [path] = await driver.findElements(By.css(`.react-flow__edge[data-id="${id}"] path`));
    if (path) await driver.actions().move({ origin: path }).perform().catch(() => undefined);
    await sleep(100); // the pointer rests, as long as a cursor image takes to be asked for
  }
}

test("stored edge styles reach no remote address in either graph style, and the page fetches nothing remote", T, async () => {
  const beacon = await startBeacon();
  const stored = hostileCase(beacon.origin);
  const edgesDrawn = stored.edges.map((e) => e.id).sort();
  const home = await homeWithStoredCases({ [stored.id]: stored }, stored.id, { graphStyle: "drovant" });
  let app;

  try {
    for (const style of ["drovant", "halo"]) {
      app = await startApp({ home });
      try {
        const { driver } = app;
        await signIn(app.driver);
        await find(driver, `.graph-style-${style}`, `the ${style} style`);
        await waitFor(async () => (await nodeCount(driver)) === stored.nodes.length, { what: `the stored case drawn (${style})` });
        await waitFor(async () => JSON.stringify([...(await edgeIds(driver))].sort()) === JSON.stringify(edgesDrawn),
          { what: `every edge drawn (${style})` });
        await hoverEdges(driver, edgesDrawn);
        await sleep(1500); // a request for a stored style would have reached the beacon by now
        assert.deepEqual(beacon.requests, [], `no stored style fetched anything (${style})`);
        assert.equal(await driver.executeScript("return document.body.innerHTML.includes(arguments[0])", beacon.origin), false,
          `no address of a stored style reaches the page (${style})`);
        // The plain style the app itself writes is kept.
        const plain = await driver.executeScript(
          "const p = document.querySelector('.react-flow__edge[data-id=\"e-plain\"] .react-flow__edge-path'); const s = getComputedStyle(p); return [s.stroke, s.strokeDasharray];");
        assert.deepEqual(plain, ["rgb(255, 61, 0)", "3px, 3px"], `the plain edge keeps its colour and dashes (${style})`);
        await app.screenshot(`remote-styles-${style}`);
        await setSettings(driver, { graphStyle: "halo" });
      } finally {
        await app.quit();
      }
    }

    // The policy itself: what the page would start on its own toward another host goes nowhere.
    app = await startApp({ home });
    try {
      const { driver } = app;
      const outcome = await driver.executeAsyncScript(
        `const [origin, done] = arguments;
         const violations = [];
         document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
         const img = new Image();
         const loaded = new Promise((resolve) => { img.onload = () => resolve("loaded"); img.onerror = () => resolve("refused"); });
         img.src = origin + "/img.png";
         const fetched = fetch(origin + "/fetch").then(() => "fetched", () => "refused");
         const style = document.createElement("style");
         style.textContent = "body { background-image: url(" + origin + "/css.png) }";
         document.head.appendChild(style);
         const link = document.createElement("link");
         link.rel = "stylesheet";
         link.href = origin + "/sheet.css";
         document.head.appendChild(link);
         Promise.all([loaded, fetched]).then(([image, request]) => setTimeout(() => {
           style.remove();
           link.remove();
           done({ image, request, violations: [...new Set(violations)].sort() });
         }, 800));`,
        beacon.origin);
      assert.equal(outcome.image, "refused");
      assert.equal(outcome.request, "refused");
      assert.ok(outcome.violations.some((d) => d.startsWith("img-src")), JSON.stringify(outcome.violations));
      assert.ok(outcome.violations.some((d) => d.startsWith("connect-src")), JSON.stringify(outcome.violations));
      assert.ok(outcome.violations.some((d) => d.startsWith("style-src")), JSON.stringify(outcome.violations));
      await sleep(500); // a request that got out would have reached the beacon by now
      assert.deepEqual(beacon.requests, [], "the page's own requests to another host never left");
    } finally {
      await app.quit();
    }
  } finally {
    await beacon.close();
  }
});
