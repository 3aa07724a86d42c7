import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { newInvestigationSession, resetPersistence, type InvestigationSession } from "../session";
import { getActiveSession, initialState, useAppStore } from "../store";
import type { CanvasNode } from "../graph";
import { applyCanvasAction, buildPendingCanvasOps, type CanvasLists } from "./canvasActions";
import { correlateLocally, mergeScanResult } from "./merge";
import { registerStageScripts } from "./stages";

let bridge: FakeBridge;
const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
const active = () => getActiveSession(store())!;
const byId = (id: string) => store().sessions[id];

function openCase(patch: Partial<InvestigationSession> = {}, name = "Case A"): string {
  const id = store().createSession(name);
  store().updateActiveSession((s) => ({ ...s, ...patch }));
  return id;
}

/** A command answer the test releases when it wants. */
function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A scan under way with the agent online; the test gives the gateway's answer. */
async function pendingScan() {
  useAppStore.setState({ hermesOnline: true });
  const answer = deferred();
  bridge.on("hermes_scan", () => answer.promise);
  const run = store().runScan();
  await flush();
  return { answer, run };
}

const scanReply = {
  nodes: [
    { id: "account-x", type: "account", position: { x: 10, y: 20 }, data: { label: "@x", risk: "high" } },
    { id: "kw-1", type: "keyword", position: { x: 40, y: 50 }, data: { label: "<b>kw</b>" } },
  ],
  edges: [{ id: "e1", source: "account-x", target: "kw-1", data: { relationType: "correlated" } }],
  intel: [{ id: "h1", source: "web", platform: "x", snippet: "s", timestamp: "t", confidence: "high" }],
  riskReview: { level: "high" },
  workspaceName: "WS",
  caseName: "Reply case",
};

const noStages = { runScanStages: async () => undefined, runCorrelateStages: async () => undefined };

beforeEach(() => {
  registerStageScripts(noStages);
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState() }, true);
  bridge = new FakeBridge().on("secure_vault_save", () => null);
  setBridge(bridge);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

afterEach(() => {
  registerStageScripts(null);
  vi.restoreAllMocks();
  setBridge(null);
});

describe("runScan", () => {
  type Row = [string, Partial<InvestigationSession> | null, boolean, ((b: FakeBridge) => void) | null, string, boolean, boolean];
  // name, case patch (null: no case), hermesOnline, bridge setup, message, success, logged
  it.each<Row>([
    ["no case", null, true, null, "Create a session first.", false, false],
    ["blank target, no chats", { scanTarget: "  " }, true, null, "Enter a scan target (@handle) or add Telegram chats to scan.", false, true],
    ["offline", { scanTarget: "@x" }, false, null, "Gateway offline", false, false],
    ["success", { scanTarget: " @x " }, true, (b) => b.on("hermes_scan", () => scanReply), "Scan complete — graph updated from Hermes.", true, true],
    ["reply without nodes", { scanTarget: "@x" }, true, (b) => b.on("hermes_scan", () => ({ edges: [] })), "Hermes reply has no nodes list.", false, true],
    ["reply not an object", { scanTarget: "@x" }, true, (b) => b.on("hermes_scan", () => "text"), "Hermes reply has no nodes list.", false, true],
    ["command rejected", { scanTarget: "@x" }, true, (b) => b.on("hermes_scan", () => { throw "Hermes HTTP 500: boom"; }), "Gateway offline", false, true],
  ])("%s", async (_name, patch, online, setup, message, success, logged) => {
    const before = newInvestigationSession("x").nodes;
    if (patch) openCase({ ...patch, nodes: [{ id: "old", type: "account", position: { x: 0, y: 0 }, data: { label: "old" } }] });
    useAppStore.setState({ hermesOnline: online });
    setup?.(bridge);
    const result = await store().runScan();
    expect(result).toEqual({ message, success });
    expect(store().agentRunning).toBe(false);
    if (!patch) return;
    expect(active().commandLog[0] === message).toBe(logged);
    if (success) {
      expect(active().nodes.map((n) => n.id)).toEqual(["account-x", "kw-1"]);
      expect(active().edges[0]).toMatchObject({ type: "signal", animated: true });
      expect(active()).toMatchObject({ scanLoaded: true, correlated: false, caseName: "Reply case", agentSource: "hermes", activeTool: "scan" });
      expect(bridge.callsOf("hermes_scan")[0].args).toEqual({ request: { handle: "@x", language: "en" } });
    } else {
      expect(active().nodes.map((n) => n.id)).toEqual(["old"]);
    }
    void before;
  });

  it("runs the Telegram scan for a blank target with monitored chats, even offline", async () => {
    openCase({ telegram: { authorized: false, username: null, monitoringActive: false, monitoredChats: [{ id: "c1", title: "Room", username: null, platform: "telegram" }] } });
    bridge.on("telegram_fetch_history", () => ({ messages: [{ id: "m1", chatId: "c1", chatTitle: "Room", text: "send pic", observedAt: "2026-01-01T00:00:00.000Z" }] }));
    const result = await store().runScan();
    expect(result).toEqual({ message: "Telegram scan complete — 1 flagged message added to graph.", success: true });
    expect(active().nodes.map((n) => n.id)).toEqual(["tg-m1"]);
  });

  it("sends the trimmed context, publishes stages into its own case, and completes waiting presences", async () => {
    const published: string[] = [];
    registerStageScripts({
      runScanStages: async (publish, target) => {
        published.push(target);
        publish({ id: "st-0", agent: "hermes", status: "thinking", stage: "a", detail: "", position: { x: 0, y: 0 }, relatedNodeIds: ["account-main"], startedAt: "t" });
        publish({ id: "st-2", agent: "hermes", status: "waiting_review", stage: "c", detail: "", position: { x: 0, y: 0 }, relatedNodeIds: ["account-main"], startedAt: "t" });
        publish("st-2");
      },
      runCorrelateStages: async () => undefined,
    });
    const id = openCase({ scanTarget: "@x", scanContext: "  school  " });
    const { answer, run } = await pendingScan();
    expect(byId(id).agentPresences.map((p) => p.id)).toEqual(["st-2"]);
    expect(byId(id).activePresenceId).toBe("st-2");
    expect(store().agentRunning).toBe(true);
    answer.resolve({ ...scanReply, nodes: [{ id: "account-main" }] });
    expect((await run).success).toBe(true);
    expect(published).toEqual(["@x"]);
    expect(bridge.callsOf("hermes_scan")[0].args).toEqual({ request: { handle: "@x", context: "school", language: "en" } });
    // the stages already name the first node: no "Scan complete" presence is added
    expect(byId(id).agentPresences.map((p) => [p.id, p.status])).toEqual([["st-2", "complete"]]);
    expect(byId(id).activePresenceId).toBeNull();
  });

  it("writes the reply into its own case when another case is opened meanwhile, keeping what arrived", async () => {
    const id = openCase({ scanTarget: "@x", chatMessages: [] });
    const { answer, run } = await pendingScan();
    const other = openCase({}, "Other");
    store().updateSessionById(id, (s) => ({ ...s, watchlist: ["kept"] }));
    answer.resolve(scanReply);
    expect((await run).success).toBe(true);
    expect(byId(id).nodes).toHaveLength(2);
    expect(byId(id).watchlist).toEqual(["kept"]);
    expect(byId(other).nodes).toHaveLength(0);
    expect(byId(other).commandLog).toEqual([]);
  });

  it("does not report success for a case deleted during the scan", async () => {
    const id = openCase({ scanTarget: "@x" });
    const { answer, run } = await pendingScan();
    store().deleteSession(id);
    answer.resolve(scanReply);
    expect(await run).toEqual({ message: "Create a session first.", success: false });
    expect(store().sessions[id]).toBeUndefined();
    expect(store().agentRunning).toBe(false);
  });

  it("does not report success for a case deleted during the stages", async () => {
    let id = "";
    registerStageScripts({
      runScanStages: async () => store().deleteSession(id),
      runCorrelateStages: async () => undefined,
    });
    id = openCase({ scanTarget: "@x" });
    useAppStore.setState({ hermesOnline: true });
    expect(await store().runScan()).toEqual({ message: "Create a session first.", success: false });
    expect(bridge.callsOf("hermes_scan")).toHaveLength(0);
  });
});

describe("mergeScanResult", () => {
  const base = () => ({ ...newInvestigationSession("c"), chatMessages: [{ id: "m", role: "user" as const, content: "hi", timestamp: "t" }] });

  it("adds the completion presence, replaces the graph and keeps chat and stream", () => {
    const merged = mergeScanResult(base(), { ...scanReply, intel: undefined, caseName: { html: "<b>" } });
    expect(merged.agentPresences.map((p) => [p.id, p.relatedNodeIds])).toEqual([[`hermes-scan-${merged.id}`, ["account-x"]]]);
    expect(merged.intelHits).toEqual([]);
    // An unreadable name keeps the case's own; a text one is taken.
    expect([merged.caseName, merged.workspaceName]).toEqual(["c", "WS"]);
    expect(merged.chatMessages).toHaveLength(1);
    expect(merged.briefData).toBeNull();
  });

  it("draws agent records through an allow-list", () => {
    const merged = mergeScanResult(base(), {
      nodes: [
        { id: "a", type: "constructor", position: { x: "1", y: Infinity }, data: { label: { html: "<i>" }, nested: { x: 1 }, tags: ["t", 3, {}] }, style: { background: "url(x)" } },
        { id: "a", type: "keyword" },
        { type: "account" },
        null,
        { id: 5, type: "telegram", data: null },
      ],
      edges: [
        { id: "e", source: "a", target: "5", style: { stroke: "url(javascript:1)", strokeDasharray: "4 4" }, label: { x: 1 } },
        { id: "f", source: "a" },
      ],
      intel: [null, { snippet: 3 }],
    });
    expect(merged.nodes).toEqual([
      { id: "a", type: "account", position: { x: 80, y: 80 }, data: { label: "a", tags: ["t", "3"] } },
      { id: "5", type: "telegram", position: { x: 80 + 32 * 4, y: 80 + 24 * 4 }, data: { label: "5" } },
    ]);
    expect(merged.edges).toEqual([{ id: "e", source: "a", target: "5", type: "signal", animated: true, style: { strokeDasharray: "4 4" } }]);
    expect(merged.intelHits).toHaveLength(1);
    expect(merged.intelHits[0].snippet).toBe("3");
  });

  it("fails on a reply without lists", () => {
    expect(() => mergeScanResult(base(), { nodes: [] })).toThrow("Hermes reply has no edges list.");
    expect(() => mergeScanResult(base(), null)).toThrow("Hermes reply has no nodes list.");
  });
});

const tg = (id: string, data: Record<string, unknown>): CanvasNode => ({ id, type: "telegram", position: { x: 0, y: 0 }, data: { label: id, ...data } });

describe("correlateLocally", () => {
  const session = (nodes: CanvasNode[], edges: InvestigationSession["edges"] = []) => ({ ...newInvestigationSession("c"), nodes, edges });

  it.each<[string, CanvasNode[], string[], string[], string[]]>([
    [
      "sender, chat and two of the shared tags",
      [tg("tg-1", { senderId: "u", chatId: "c", signalTags: ["A", "B", "C", "D", "E"] }), tg("tg-2", { senderId: "u", chatId: "c", signalTags: ["E", "D", "C", "B", "A"] })],
      ["same sender"],
      ["observed"],
      ["tg-1 ↔ tg-2: same sender; same chat; signals: A, B|high"],
    ],
    [
      "tags only",
      [tg("tg-1", { signalTags: ["A"] }), tg("tg-2", { signalTags: ["A"], chatId: "c" })],
      ["signals: A"],
      ["correlated"],
      ["tg-1 ↔ tg-2: signals: A|high"],
    ],
    ["nothing in common", [tg("tg-1", { senderId: "u" }), tg("tg-2", { senderId: "v" })], [], [], []],
    ["node without data", [tg("tg-1", { chatId: "c" }), { id: "n", type: "account", position: { x: 0, y: 0 } } as unknown as CanvasNode], [], [], []],
    ["same chat, label missing", [tg("tg-1", { chatId: "c" }), { ...tg("tg-2", { chatId: "c" }), data: { chatId: "c" } }], ["same chat"], ["observed"], ["tg-1 ↔ tg-2: same chat|medium"]],
  ])("%s", (_name, nodes, labels, relations, snippets) => {
    const { edges, hits } = correlateLocally(session(nodes), "tg-1");
    expect(edges.map((e) => e.label)).toEqual(labels);
    expect(edges.map((e) => e.data?.relationType)).toEqual(relations);
    expect(hits.map((h) => `${h.snippet}|${h.confidence}`)).toEqual(snippets);
    if (edges[0]) {
      expect(edges[0]).toMatchObject({ id: "corr-tg-1-tg-2", source: "tg-1", target: "tg-2", type: "signal", animated: true });
      expect(edges[0].style?.strokeDasharray).toBe(relations[0] === "observed" ? "6 5" : "8 4");
    }
  });

  it("skips pairs already joined in either direction, and a selection not on the graph", () => {
    const nodes = [tg("tg-1", { chatId: "c" }), tg("tg-2", { chatId: "c" }), tg("tg-3", { chatId: "c" })];
    const joined = session(nodes, [{ id: "m", source: "tg-3", target: "tg-1" }]);
    expect(correlateLocally(joined, "tg-1").edges.map((e) => e.target)).toEqual(["tg-2"]);
    expect(correlateLocally(joined, "missing")).toEqual({ edges: [], hits: [] });
  });
});

describe("runCorrelate", () => {
  const nodes = [tg("tg-1", { chatId: "c", signalTags: ["A"] }), tg("tg-2", { chatId: "c", signalTags: ["A"] })];

  it("correlates Telegram nodes on the page, once, whatever the gateway says", async () => {
    const id = openCase({ nodes, selectedNodeId: "tg-1" });
    const first = await store().runCorrelate();
    expect(first).toEqual({ message: "Correlation complete — 1 link drawn between Telegram signals.", success: true });
    expect(byId(id)).toMatchObject({ correlated: true, activeTool: "correlate" });
    expect(byId(id).auditLog[0]).toMatchObject({ action: "graph.correlate", meta: { nodeId: "tg-1", edges: "1" } });
    expect(byId(id).intelHits[0].source).toBe("Graph correlate");
    expect(await store().runCorrelate()).toEqual({ message: "No shared sender, chat, or signal tags found for the selected node.", success: false });
    expect(byId(id).edges).toHaveLength(1);
    expect(byId(id).commandLog[0]).toBe("No shared sender, chat, or signal tags found for the selected node.");
    expect(store().agentRunning).toBe(false);
  });

  it.each<[string, Partial<InvestigationSession>, boolean, string, boolean]>([
    ["no nodes", {}, true, "Add Telegram messages to the graph before correlating.", true],
    ["no selection", { nodes, selectedNodeId: null }, true, "Select a node on the canvas, then run correlate again.", true],
    ["account before a scan", { nodes: [{ id: "a", type: "account", position: { x: 0, y: 0 }, data: { label: "a" } }], selectedNodeId: "a" }, true, "Add Telegram messages to the graph before correlating.", true],
    ["already correlated", { nodes: [{ id: "a", type: "account", position: { x: 0, y: 0 }, data: { label: "a" } }], selectedNodeId: "a", scanLoaded: true, correlated: true }, true, "Correlation already applied to this case.", true],
    ["offline", { nodes: [{ id: "a", type: "account", position: { x: 0, y: 0 }, data: { label: "a" } }], selectedNodeId: "a", scanLoaded: true }, false, "Gateway offline", false],
  ])("refuses: %s", async (_name, patch, online, message, logged) => {
    const id = openCase(patch);
    useAppStore.setState({ hermesOnline: online });
    expect(await store().runCorrelate()).toEqual({ message, success: false });
    expect(byId(id).commandLog[0] === message).toBe(logged);
  });

  const accountCase = { nodes: [{ id: "a", type: "account", position: { x: 0, y: 0 }, data: { label: "@a" } }], selectedNodeId: "a", scanLoaded: true };

  it("merges the agent's correlation into its own case, skipping ids already on the graph", async () => {
    const stages: string[] = [];
    registerStageScripts({
      runScanStages: async () => undefined,
      runCorrelateStages: async (publish, label, nodeId) => {
        stages.push(`${label}/${nodeId}`);
        publish({ id: "cs", agent: "hermes", status: "waiting_review", stage: "s", detail: "", position: { x: 0, y: 0 }, relatedNodeIds: [nodeId], startedAt: "t" });
      },
    });
    const id = openCase(accountCase);
    useAppStore.setState({ hermesOnline: true });
    const answer = deferred();
    bridge.on("hermes_correlate", () => answer.promise);
    const run = store().runCorrelate();
    await flush();
    openCase({}, "Other");
    answer.resolve({ correlateNodes: [{ id: "a" }, { id: "b", type: "account" }], correlateEdges: [{ id: "ab", source: "a", target: "b" }] });
    expect(await run).toEqual({ message: "Correlation expanded: 1 linked account added to graph.", success: true });
    expect(stages).toEqual(["@a/a"]);
    expect(byId(id).nodes.map((n) => n.id)).toEqual(["a", "b"]);
    expect(byId(id).edges[0]).toMatchObject({ id: "ab", type: "signal", animated: true });
    expect(byId(id).agentPresences[0].status).toBe("complete");
    expect(byId(id)).toMatchObject({ correlated: true, activePresenceId: null });
    expect(bridge.callsOf("hermes_correlate")[0].args).toEqual({ selectedNodeId: "a", language: "en" });
  });

  // The reply's first node is already on the graph and is not counted.
  const replyAdding = (count: number) => ({
    correlateNodes: [{ id: "a" }, ...Array.from({ length: count }, (_, i) => ({ id: `new-${i}`, type: "account" }))],
    correlateEdges: [],
  });
  it.each<["en" | "pt", number, string]>([
    ["en", 0, "Correlation finished: no new linked accounts added to graph."],
    ["en", 1, "Correlation expanded: 1 linked account added to graph."],
    ["en", 5, "Correlation expanded: 5 linked accounts added to graph."],
    ["pt", 0, "Correlação concluída: nenhuma conta vinculada nova adicionada ao grafo."],
    ["pt", 1, "Correlação expandida: 1 conta vinculada adicionada ao grafo."],
    ["pt", 5, "Correlação expandida: 5 contas vinculadas adicionadas ao grafo."],
  ])("%s: a correlation adding %i accounts says so", async (language, count, message) => {
    const id = openCase(accountCase);
    store().setLanguage(language);
    useAppStore.setState({ hermesOnline: true });
    bridge.on("hermes_correlate", () => replyAdding(count));
    expect(await store().runCorrelate()).toEqual({ message, success: true });
    expect(byId(id).nodes).toHaveLength(1 + count);
    expect(byId(id).commandLog[0]).toBe(message);
  });

  it.each<[string, () => unknown, string]>([
    ["command failure", () => { throw "unreachable"; }, "Gateway offline"],
    ["unusable reply", () => ({ correlateNodes: [] }), "Hermes reply has no correlateEdges list."],
  ])("stores nothing and logs nothing on a %s", async (_name, handler, message) => {
    const id = openCase(accountCase);
    useAppStore.setState({ hermesOnline: true });
    bridge.on("hermes_correlate", handler);
    const log = byId(id).commandLog;
    expect(await store().runCorrelate()).toEqual({ message, success: false });
    expect(byId(id).commandLog).toEqual(log);
    expect(byId(id).nodes).toHaveLength(1);
    expect(store().agentRunning).toBe(false);
  });

  it("does not report success for a case deleted while the agent correlates", async () => {
    const id = openCase(accountCase);
    useAppStore.setState({ hermesOnline: true });
    const answer = deferred();
    bridge.on("hermes_correlate", () => answer.promise);
    const run = store().runCorrelate();
    await flush();
    store().deleteSession(id);
    answer.resolve({ correlateNodes: [], correlateEdges: [] });
    expect((await run).success).toBe(false);
  });
});

describe("a failed scan or correlation", () => {
  const account = { id: "a", type: "account", position: { x: 0, y: 0 }, data: { label: "@a" } };
  const tooMany = Array.from({ length: 3001 }, (_, i) => ({ id: `n${i}` }));
  const refusal = "Reply refused: it holds 3001 nodes, more than the 3000 the desk takes. The case is unchanged.";
  // The scripted stages end waiting for review, with advice to accept, before the reply arrives.
  const waiting = (nodeId: string) => ({
    id: "stage", agent: "hermes", status: "waiting_review", stage: "Placing graph nodes", detail: "Scan complete. Review…",
    position: { x: 0, y: 0 }, relatedNodeIds: [nodeId], startedAt: "t", recommendations: ["Accept all nodes"],
  });

  type Row = [string, "runScan" | "runCorrelate", "hermes_scan" | "hermes_correlate", () => unknown, string, string, boolean];
  // name, operation, command, bridge answer, stage title, message, logged
  it.each<Row>([
    ["refused scan", "runScan", "hermes_scan", () => ({ nodes: tooMany, edges: [] }), "Scan failed", refusal, true],
    ["scan command failure", "runScan", "hermes_scan", () => { throw "Hermes HTTP 500: boom"; }, "Scan failed", "Gateway offline", true],
    ["refused correlation", "runCorrelate", "hermes_correlate", () => ({ correlateNodes: tooMany, correlateEdges: [] }), "Correlation failed", refusal, false],
    ["unusable correlation", "runCorrelate", "hermes_correlate", () => ({ correlateNodes: [] }), "Correlation failed", "Hermes reply has no correlateEdges list.", false],
  ])("%s: the stage ends failed, says why in full and offers nothing to accept", async (_name, operation, command, answer, title, message, logged) => {
    registerStageScripts({
      runScanStages: async (publish) => publish(waiting("account-main")),
      runCorrelateStages: async (publish, _label, nodeId) => publish(waiting(nodeId)),
    });
    const id = openCase({ scanTarget: "@x", nodes: [account] as InvestigationSession["nodes"], selectedNodeId: "a", scanLoaded: true });
    useAppStore.setState({ hermesOnline: true });
    bridge.on(command, answer);
    expect(await store()[operation]()).toEqual({ message, success: false });
    const [stage] = byId(id).agentPresences;
    expect(stage).toMatchObject({ id: "stage", status: "failed", stage: title, detail: message });
    expect(stage.recommendations).toBeUndefined();
    expect(byId(id).activePresenceId).toBe("stage");
    expect(byId(id).nodes.map((n) => n.id)).toEqual(["a"]);
    expect(byId(id).commandLog[0] === message).toBe(logged);
    expect(store().agentRunning).toBe(false);
  });

  it("writes the failure in the case's language", async () => {
    registerStageScripts({ runScanStages: async (publish) => publish(waiting("account-main")), runCorrelateStages: async () => undefined });
    const id = openCase({ scanTarget: "@x" });
    store().setLanguage("pt");
    const { answer, run } = await pendingScan();
    answer.resolve({ nodes: tooMany, edges: [] });
    expect((await run).success).toBe(false);
    expect(byId(id).agentPresences[0]).toMatchObject({ status: "failed", stage: "Falha no scan" });
    expect(byId(id).agentPresences[0].detail).toMatch(/^Resposta recusada: contém 3001 /);
  });

  it("leaves out a stage accepted away while the agent worked", async () => {
    registerStageScripts({ runScanStages: async (publish) => publish(waiting("account-main")), runCorrelateStages: async () => undefined });
    const other = openCase({ scanTarget: "@y" });
    const { answer: second, run: again } = await pendingScan();
    store().dismissAgentPresence("stage");
    second.resolve({ nodes: tooMany, edges: [] });
    expect((await again).success).toBe(false);
    expect(byId(other).agentPresences).toEqual([]);
  });
});

describe("canvas actions", () => {
  const empty = (): CanvasLists => ({
    nodes: [{ id: "n1", type: "account", position: { x: 0, y: 0 }, data: { label: "n1" } }],
    edges: [
      { id: "e1", source: "n1", target: "n2" },
      { id: "e2", source: "n2", target: "n1" },
      { id: "e3", source: "n1", target: "n2" },
    ],
    intelHits: [],
    agentPresences: [],
  });

  it("place_node: defaults, given fields, and no second node under an id", () => {
    const placed = applyCanvasAction({ op: "place_node", nodeType: "keyword", label: "kw" }, empty()).nodes[1];
    expect(placed).toMatchObject({ type: "keyword", position: { x: 140, y: 120 }, data: { label: "kw", platform: "telegram", risk: "medium", signals: 0 } });
    expect(placed.id).toMatch(/^node-[0-9a-f]{8}$/);
    const given = applyCanvasAction({ op: "place_node", id: "p", nodeType: "account", x: 5, y: 6, label: "P", platform: "x", risk: "high", link: "https://a" }, empty()).nodes[1];
    expect(given).toEqual({ id: "p", type: "account", position: { x: 5, y: 6 }, data: { label: "P", platform: "x", risk: "high", signals: 0, link: "https://a" } });
    expect(applyCanvasAction({ op: "place_node", id: "n1" }, empty()).nodes).toHaveLength(1);
  });

  it.each<[string, unknown, (l: CanvasLists) => unknown, unknown]>([
    ["connect", { op: "connect", from: "n1", to: "x", label: "L" }, (l) => l.edges.slice(3).map((e) => [e.source, e.target, e.type, e.label, e.data]), [["n1", "x", "signal", "L", undefined]]],
    ["disconnect by id and pair", { op: "disconnect", edgeId: "e2", from: "n1", to: "n2" }, (l) => l.edges.map((e) => e.id), []],
    ["disconnect by pair only", { op: "disconnect", from: "n1", to: "n2" }, (l) => l.edges.map((e) => e.id), ["e2"]],
    ["remove_node", { op: "remove_node", nodeId: "n1" }, (l) => [l.nodes.length, l.edges.length], [0, 0]],
    ["remove_edge", { op: "remove_edge", edgeId: "e1" }, (l) => l.edges.map((e) => e.id), ["e2", "e3"]],
    ["intel_hit defaults", { op: "intel_hit", snippet: "s" }, (l) => l.intelHits.map((h) => [h.platform, h.confidence, h.snippet]), [["telegram", "medium", "s"]]],
    ["agent_attach defaults", { op: "agent_attach", nodeId: "n1" }, (l) => l.agentPresences.map((p) => [p.agent, p.status, p.stage, p.detail, p.relatedNodeIds]), [["hermes", "complete", "Monitoring", "Agent attached to node", ["n1"]]]],
  ])("%s", (_name, action, pick, expected) => {
    expect(pick(applyCanvasAction(action, empty()))).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ["unknown op", { op: "explode" }],
    ["no op", { nodeId: "n1" }],
    ["not an object", "remove_node"],
    ["null", null],
    ["connect without ends", { op: "connect", from: "n1" }],
    ["remove_node without id", { op: "remove_node", nodeId: { x: 1 } }],
    ["agent_attach without node", { op: "agent_attach" }],
  ])("malformed: %s changes nothing and queues nothing", (_name, action) => {
    const lists = empty();
    expect(applyCanvasAction(action, lists)).toEqual(lists);
    expect(buildPendingCanvasOps([action], "a")).toEqual([]);
  });

  it("queues place and connect with their own defaults", () => {
    const [place, connect] = buildPendingCanvasOps(
      [{ op: "place_node", nodeType: "platform", label: "Discord" }, { op: "remove_node", nodeId: "x" }, { op: "connect", from: "a", to: "b" }],
      "agent-1",
    );
    expect(place).toMatchObject({ type: "place_node", label: "Place Discord", reason: "Discord", agentId: "agent-1", status: "pending" });
    expect(place.node!.data).toMatchObject({ platform: "platform", risk: "medium" });
    expect(place.node!.position.x).toBeGreaterThanOrEqual(120);
    expect(place.node!.position.x).toBeLessThan(320);
    expect(place.node!.position.y).toBeGreaterThanOrEqual(80);
    expect(place.node!.position.y).toBeLessThan(260);
    expect(connect).toMatchObject({ type: "connect", label: "Connect a → b", reason: "Agent proposed link", edge: { source: "a", target: "b", data: { edgeKind: "correlated" } } });
  });

  it("accepts pending operations once, skipping ids already on the graph", () => {
    const id = openCase({ nodes: [{ id: "dup", type: "account", position: { x: 0, y: 0 }, data: { label: "d" } }] });
    store().applyAgentCanvasActions({
      actions: [{ op: "place_node", id: "dup", label: "D" }, { op: "place_node", id: "new", label: "N" }, { op: "connect", from: "dup", to: "new" }],
    });
    const [dup, fresh, link] = byId(id).pendingOps;
    expect(byId(id).pendingOps.map((o) => o.agentId)).toEqual(["hermes", "hermes", "hermes"]);
    store().acceptCanvasOp(dup.id);
    expect(byId(id).nodes).toHaveLength(1);
    store().rejectCanvasOp(link.id);
    store().acceptCanvasOp("no-such-op");
    store().acceptAllPendingOps();
    expect(byId(id).nodes.map((n) => n.id)).toEqual(["dup", "new"]);
    expect(byId(id).edges).toHaveLength(0);
    expect(byId(id).pendingOps.map((o) => o.status)).toEqual(["accepted", "accepted", "rejected"]);
    store().acceptAllPendingOps();
    expect(byId(id).nodes).toHaveLength(2);
    // An explicit accept of a decided operation adds its edge, once.
    store().acceptCanvasOp(link.id);
    store().acceptCanvasOp(link.id);
    expect(byId(id).edges.map((e) => [e.source, e.target, e.type])).toEqual([["dup", "new", "signal"]]);
    void fresh;
  });

  it("applies at once when asked", () => {
    const id = openCase();
    store().applyAgentCanvasActions({ actions: [{ op: "place_node", id: "p" }, { op: "intel_hit", snippet: "s" }] }, true);
    expect(byId(id)).toMatchObject({ scanLoaded: true });
    expect(byId(id).nodes.map((n) => n.id)).toEqual(["p"]);
    store().applyAgentCanvasActions({ actions: "nope" }, true);
    store().applyAgentCanvasActions(null);
    expect(byId(id).pendingOps).toEqual([]);
  });
});

describe("sendChatMessage", () => {
  it("answers a desk command locally, never reaching the agent", async () => {
    const id = openCase();
    await store().sendChatMessage("/nothing here");
    expect(byId(id).chatMessages.map((m) => [m.role, m.content])).toEqual([
      ["user", "/nothing here"],
      ["assistant", 'Unrecognized command: "/nothing here". Try scan, correlate, or generate brief.'],
    ]);
    expect(bridge.callsOf("hermes_session_chat")).toHaveLength(0);
  });

  it("sends the case context, keeps the agent session and queues proposed changes for review", async () => {
    const id = openCase({ scanTarget: "@x", selectedNodeId: "n", watchlist: ["w"], hermesSessionId: "old" });
    store().ingestStreamEvent({ chatId: "c", chatTitle: "Room", text: "hi" });
    bridge.on("hermes_session_chat", () => ({
      message: "I propose <b>two</b> links",
      hermesSessionId: "sess-2",
      canvasActions: {
        type: "canvas_actions",
        actions: [
          { op: "place_node", id: "p", label: "P" },
          { op: "connect", from: "p", to: "n" },
          { op: "remove_node", nodeId: "n" },
          { op: "bogus" },
        ],
      },
    }));
    await store().sendChatMessage("  what now?  ");
    const request = bridge.callsOf("hermes_session_chat")[0].args.request as Record<string, unknown>;
    expect(request).toEqual({
      message: "  what now?  ",
      language: "en",
      hermesSessionId: "old",
      context: { investigationSessionId: id, caseName: "Case A", scanTarget: "@x", selectedNodeId: "n", nodeCount: 0, edgeCount: 0, watchlist: ["w"], recentStreamCount: 1 },
    });
    const s = byId(id);
    expect(s.hermesSessionId).toBe("sess-2");
    expect(s.nodes).toHaveLength(0);
    expect(s.pendingOps.map((o) => [o.type, o.status, o.agentId])).toEqual([["place_node", "pending", "sess-2"], ["connect", "pending", "sess-2"]]);
    expect(s.chatMessages.at(-1)!.content).toBe(
      "I propose <b>two</b> links\n\n2 proposed graph changes wait for your review. Not applied: node removal, unrecognized change.",
    );
    expect(store().agentRunning).toBe(false);
  });

  it.each([
    ["en", "Not applied: new link, link removal, node removal, intelligence hit, agent attached to a node, unrecognized change."],
    ["pt", "Não aplicadas: nova ligação, remoção de ligação, remoção de nó, achado de inteligência, agente anexado a um nó, alteração não reconhecida."],
  ] as const)("names the changes it could not queue in the analyst's words (%s), each kind once", async (language, note) => {
    const id = openCase();
    store().setLanguage(language);
    bridge.on("hermes_session_chat", () => ({
      message: "",
      hermesSessionId: "s",
      canvasActions: {
        actions: [
          { op: "connect", from: "a" },
          { op: "disconnect", edgeId: "e" },
          { op: "remove_edge", edgeId: "e" },
          { op: "remove_node", nodeId: "n" },
          { op: "remove_node", nodeId: "m" },
          { op: "intel_hit", snippet: "x" },
          { op: "agent_attach", nodeId: "n" },
          { op: "<img src=x>" },
          "not an action",
        ],
      },
    }));
    try {
      await store().sendChatMessage("go");
    } finally {
      store().setLanguage("en");
    }
    expect(byId(id).chatMessages.at(-1)!.content).toBe(note);
    expect(byId(id).pendingOps).toEqual([]);
  });

  it.each<[string, () => unknown, string, string | null]>([
    ["a failure text", () => { throw "Hermes gateway rejected the API key. Check Settings → Hermes and save again."; }, "Hermes gateway rejected the API key. Check Settings → Hermes and save again.", "keep"],
    ["an odd reply", () => ({ message: 5, hermesSessionId: null, canvasActions: { actions: "x" } }), "5", "keep"],
    ["a reply without actions", () => ({ message: "plain", hermesSessionId: "s", canvasActions: null }), "plain", "s"],
  ])("shows %s as the reply", async (_name, handler, content, session) => {
    const id = openCase({ hermesSessionId: "keep" });
    bridge.on("hermes_session_chat", handler);
    await store().sendChatMessage("hello");
    expect(byId(id).chatMessages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(byId(id).chatMessages[1].content).toBe(content);
    expect(byId(id).hermesSessionId).toBe(session);
    expect(byId(id).commandLog).toEqual([]);
  });

  it("lands the reply in its own case after a switch, and nowhere after a deletion", async () => {
    const id = openCase();
    const answer = deferred();
    bridge.on("hermes_session_chat", () => answer.promise);
    const run = store().sendChatMessage("hello");
    await flush();
    const other = openCase({}, "Other");
    answer.resolve({ message: "reply", hermesSessionId: "s", canvasActions: null });
    await run;
    expect(byId(id).chatMessages.map((m) => m.content)).toEqual(["hello", "reply"]);
    expect(byId(other).chatMessages).toEqual([]);

    const again = deferred();
    bridge.on("hermes_session_chat", () => again.promise);
    const second = store().sendChatMessage("hi");
    await flush();
    store().deleteSession(other);
    again.resolve({ message: "late", hermesSessionId: "s", canvasActions: null });
    await second;
    expect(store().sessions[other]).toBeUndefined();
    expect(store().agentRunning).toBe(false);
  });

  it("does nothing without an open case", async () => {
    await store().sendChatMessage("hello");
    expect(bridge.callsOf("hermes_session_chat")).toHaveLength(0);
  });
});

void active;
