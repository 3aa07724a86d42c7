import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CanvasNode } from "../graph";
import { en } from "../i18n";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { resetPersistence, type AgentPresence } from "../session";
import { getActiveSession, initialState, useAppStore } from "../store";
import { buildNodeDetailView, extractLinks, nodeTaskEffect, tasksForNode, type NodeTaskId } from "./nodeTasks";
import { runCorrelateStages, runNodeTask, runScanStages } from "./stages";

const tg = (data: Record<string, unknown> = {}): CanvasNode => ({
  id: "tg-1",
  type: "telegram",
  position: { x: 100, y: 50 },
  data: {
    label: "@Mallory",
    chatTitle: "Room",
    senderName: "Mallory",
    senderId: "77",
    fullText: "join t.me/secret). now",
    snippet: "join",
    signalTags: ["Off-platform migration", "Age probing"],
    risk: "high",
    observedAt: "2026-01-02T03:04:05.000Z",
    ...data,
  },
});
const of = (type: unknown, data: unknown, id = "n"): CanvasNode => ({ id, type, position: { x: 0, y: 0 }, data }) as CanvasNode;

describe("node detail view and tasks per kind", () => {
  it.each<[string, CanvasNode, object, string[]]>([
    [
      "telegram",
      tg(),
      {
        kind: "telegram", title: "@Mallory", subtitle: "Room", body: "join t.me/secret). now", risk: "high",
        observedAt: "2026-01-02T03:04:05.000Z", signalTags: ["Off-platform migration", "Age probing"],
        meta: [{ label: "Platform", value: "Telegram" }, { label: "Chat", value: "Room" }, { label: "Sender", value: "Mallory" }, { label: "Sender ID", value: "77" }],
      },
      ["watch-sender", "correlate-links", "cluster-language", "track-migration", "build-timeline", "brief-evidence", "sustained-monitor"],
    ],
    [
      "account",
      of("account", { label: "@a", platform: "x", signals: 3, risk: "low", isPrimary: true }),
      { kind: "account", title: "@a", subtitle: "x", risk: "low", signalTags: [], meta: [{ label: "Platform", value: "x" }, { label: "Signals", value: "3" }, { label: "Role", value: "Primary subject" }] },
      ["correlate-links", "brief-evidence", "sustained-monitor"],
    ],
    [
      "keyword",
      of("keyword", { label: "Cluster" }),
      { kind: "keyword", title: "Cluster", signalTags: [], meta: [{ label: "Occurrences", value: "" }] },
      ["cluster-language", "brief-evidence"],
    ],
    [
      "platform",
      of("platform", { label: "Dest", link: "https://x.io", migration: true }),
      { kind: "platform", title: "Dest", subtitle: "https://x.io", signalTags: [], meta: [{ label: "Link", value: "https://x.io" }, { label: "Type", value: "Off-platform migration" }] },
      ["track-migration", "correlate-links", "brief-evidence"],
    ],
    ["unknown type", of("constructor", null, "odd"), { kind: "unknown", title: "odd", signalTags: [], meta: [{ label: "Node ID", value: "odd" }] }, ["brief-evidence"]],
    ["object label", of("gizmo", { label: { x: 1 } }, "odd"), { kind: "unknown", title: "odd" }, ["brief-evidence"]],
  ])("%s", (_, node, view, tasks) => {
    const built = buildNodeDetailView(node);
    expect(built).toMatchObject(view);
    if (node.type !== "telegram") expect(built).not.toHaveProperty("body");
    expect(tasksForNode(node)).toEqual(tasks);
  });

  it("reads a telegram node with missing fields without inventing meta rows", () => {
    const view = buildNodeDetailView({ id: "t", type: "telegram", position: { x: 0, y: 0 }, data: { label: "L" } });
    expect(view).toEqual({ kind: "telegram", title: "L", signalTags: [], meta: [{ label: "Platform", value: "Telegram" }, { label: "Chat", value: "" }] });
  });
});

describe("extractLinks", () => {
  it.each([
    ["see https://a.io/x). and HTTP://B.io, t.me/chan; T.ME/Other", ["https://a.io/x", "HTTP://B.io", "t.me/chan", "T.ME/Other"]],
    ["twice https://a.io https://a.io.", ["https://a.io"]],
    ["inside:(https://a.io/p)", ["https://a.io/p"]],
    ["no links at t.me or www.x.io", []],
  ])("%j", (text, links) => {
    expect(extractLinks(text)).toEqual(links);
  });
});

describe("task effects", () => {
  const run = (task: NodeTaskId, node: CanvasNode) => nodeTaskEffect(task, node, buildNodeDetailView(node), () => 1234, () => 0.75);
  it.each<[NodeTaskId, CanvasNode, object]>([
    ["watch-sender", tg(), { watchlist: ["mallory"], commandLog: "Hermes watch: Mallory" }],
    ["watch-sender", tg({ label: " @Bob " }), { watchlist: ["@bob"], commandLog: "Hermes watch: @Bob" }],
    ["watch-sender", tg({ label: "@" }), {}],
    ["cluster-language", tg(), { commandLog: "Hermes clustered 2 language signals" }],
    ["cluster-language", tg({ signalTags: [] }), {}],
    ["track-migration", tg(), { watchlist: ["off-platform migration"], commandLog: "Hermes tracking migration phrases across monitors" }],
    ["build-timeline", tg(), { commandLog: "Hermes building escalation timeline from @Mallory" }],
    ["brief-evidence", of("gizmo", null, "x"), { commandLog: "Queued x for NGO brief evidence pack" }],
    ["sustained-monitor", tg(), { commandLog: "Hermes sustained monitor attached to @Mallory" }],
    ["correlate-links", of("keyword", { label: "K" }), {}],
  ])("%s", (task, node, effect) => {
    expect(run(task, node)).toEqual(effect);
  });

  it("correlate-links adds a platform node for the first link and an edge to it", () => {
    expect(run("correlate-links", tg())).toEqual({
      nodes: [{ id: "corr-tg-1-1234", type: "platform", position: { x: 320, y: 70 }, data: { label: "Linked destination", link: "t.me/secret", migration: true } }],
      edges: [{ id: "edge-tg-1-corr-tg-1-1234", source: "tg-1", target: "corr-tg-1-1234", type: "signal", label: "correlated" }],
      commandLog: "Hermes correlated link from @Mallory",
    });
    const platform = of("platform", { label: "P", link: "https://x.io/a" });
    expect(run("correlate-links", platform).nodes?.[0].data).toEqual({ label: "Linked destination", link: "https://x.io/a", migration: false });
  });
});

describe("stage timelines", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function recorder() {
    const log: [number, string, string][] = [];
    const start = Date.now();
    const publish = (p: AgentPresence | string) =>
      log.push(typeof p === "string" ? [Date.now() - start, "again", p] : [Date.now() - start, p.status, p.stage]);
    return { log, publish };
  }

  it("scan: three stages at 0, 600 and 1500 ms, the last made active again at 2400 ms", async () => {
    const { log, publish } = recorder();
    const done = runScanStages(publish, "@t");
    await vi.advanceTimersByTimeAsync(2400);
    await done;
    expect(log.map(([t, status]) => [t, status])).toEqual([[0, "thinking"], [600, "acting"], [1500, "waiting_review"], [2400, "again"]]);
  });

  it("correlate: one presence, waiting for review after 800 ms under the same id", async () => {
    const seen: AgentPresence[] = [];
    const done = runCorrelateStages((p) => seen.push(p as AgentPresence), "Lbl", "n1");
    await vi.advanceTimersByTimeAsync(800);
    await done;
    expect(seen.map((p) => [p.status, p.id === seen[0].id, p.startedAt === seen[0].startedAt])).toEqual([["acting", true, true], ["waiting_review", true, true]]);
    expect(seen[0].detail).toBe("Tracing off-platform links from Lbl. Branch nodes will appear on accept.");
  });

  it.each<[NodeTaskId, number[], string[], string[]]>([
    ["cluster-language", [0, 700], ["thinking", "waiting_review"], ["hermes", "nemotron"]],
    ["sustained-monitor", [0, 700, 1600], ["thinking", "acting", "waiting_review"], ["hermes", "hermes", "hermes"]],
  ])("node task %s publishes its stages on time and ends after the last wait", async (task, times, statuses, agents) => {
    const { log, publish } = recorder();
    const agentsSeen: string[] = [];
    let finished = false;
    const done = runNodeTask(task, tg(), en.nodeDetail.tasks[task].stages, (p) => {
      publish(p);
      agentsSeen.push((p as AgentPresence).agent);
    }).then((o) => ((finished = true), o));
    const total = times.length === 2 ? 1600 : 2500;
    await vi.advanceTimersByTimeAsync(total - 1);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const outcome = await done;
    expect(log.map(([t, status]) => [t, status])).toEqual(times.map((t, i) => [t, statuses[i]]));
    expect(agentsSeen).toEqual(agents);
    expect(outcome.activePresenceId).toBe(outcome.presences.at(-1)!.id);
    expect(outcome.presences.at(-1)!.recommendations).toHaveLength(3);
    expect(outcome.presences[0].recommendations).toBeUndefined();
  });
});

describe("assignNodeHermesTask", () => {
  let bridge: FakeBridge;
  const pristine = useAppStore.getState();
  const store = () => useAppStore.getState();

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    resetPersistence();
    useAppStore.setState({ ...pristine, ...initialState() }, true);
    bridge = new FakeBridge()
      .on("secure_vault_save", () => null)
      .on("hermes_session_chat", () => ({ message: "noted", hermesSessionId: "hs-2", canvasActions: null }));
    setBridge(bridge);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    setBridge(null);
  });

  it("runs the stages into the case it started on, even when another case is opened meanwhile", async () => {
    const first = store().createSession("First");
    store().updateActiveSession((s) => ({ ...s, nodes: [tg()], watchlist: ["mallory"] }));
    const task = store().assignNodeHermesTask("tg-1", "watch-sender");
    expect(store().agentRunning).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    const second = store().createSession("Second");
    await vi.advanceTimersByTimeAsync(1500);
    await task;
    const done = store().sessions[first];
    expect(store().agentRunning).toBe(false);
    expect(store().sessions[second].agentPresences).toEqual([]);
    expect(done.chatMessages.map((m) => [m.role, m.content])).toEqual([
      ["user", "[Graph task · tg-1] Watch sender"],
      ["assistant", en.nodeDetail.tasks["watch-sender"].complete],
    ]);
    expect(done).toMatchObject({ selectedNodeId: "tg-1", watchlist: ["mallory"], activeTool: "watch", scanLoaded: true, commandLog: ["Hermes watch: Mallory"] });
    expect(done.agentPresences.map((p) => p.status)).toEqual(["thinking", "waiting_review"]);
    expect(done.activePresenceId).toBe(done.agentPresences[1].id);
    expect(bridge.callsOf("hermes_session_chat")).toHaveLength(0);
  });

  it("tells an online agent, takes its session id and reply, and ignores a failing call", async () => {
    useAppStore.setState({ hermesOnline: true });
    const id = store().createSession("C");
    store().updateActiveSession((s) => ({ ...s, nodes: [tg()] }));
    const task = store().assignNodeHermesTask("tg-1", "brief-evidence");
    await vi.advanceTimersByTimeAsync(1600);
    await task;
    const call = bridge.callsOf("hermes_session_chat")[0].args as { request: { message: string; context: object } };
    expect(call.request.message).toBe(`Assigned graph task "Queue for NGO brief" on node tg-1. ${en.nodeDetail.tasks["brief-evidence"].desc}`);
    expect(call.request.context).toMatchObject({ investigationSessionId: id, selectedNodeId: "tg-1", nodeCount: 1, edgeCount: 0 });
    expect(store().sessions[id]).toMatchObject({ hermesSessionId: "hs-2" });
    expect(store().sessions[id].chatMessages.at(-1)?.content).toBe("noted");

    bridge.on("hermes_session_chat", () => {
      throw "gateway down";
    });
    const again = store().assignNodeHermesTask("tg-1", "brief-evidence");
    await vi.advanceTimersByTimeAsync(1600);
    await again;
    expect(store().agentRunning).toBe(false);
    expect(store().sessions[id].chatMessages.at(-1)?.content).toBe(en.nodeDetail.tasks["brief-evidence"].complete);
  });

  it("does nothing for a node that is not on the graph or a task id it does not know", async () => {
    const id = store().createSession("C");
    store().updateActiveSession((s) => ({ ...s, nodes: [tg()] }));
    const before = store().sessions[id];
    await store().assignNodeHermesTask("tg-missing", "watch-sender");
    await store().assignNodeHermesTask("tg-1", "constructor");
    expect(store().sessions[id]).toBe(before);
    expect(store().agentRunning).toBe(false);
  });

  it("presence actions: attach appends a complete presence; dismiss clears the active id only when it named it", () => {
    store().createSession("C");
    store().attachAgentToNode("n1");
    const [attached] = getActiveSession(store())!.agentPresences;
    expect(attached).toMatchObject({ agent: "hermes", status: "complete", stage: "Agent attached", detail: "Monitoring this node", relatedNodeIds: ["n1"] });
    store().attachAgentToNode("n2", "Custom");
    store().setActivePresenceId("other");
    store().dismissAgentPresence(attached.id);
    expect(getActiveSession(store())).toMatchObject({ activePresenceId: "other" });
    const left = getActiveSession(store())!.agentPresences;
    expect(left.map((p) => p.detail)).toEqual(["Custom"]);
    store().setActivePresenceId(left[0].id);
    store().dismissAgentPresence(left[0].id);
    expect(getActiveSession(store())).toMatchObject({ activePresenceId: null, agentPresences: [] });
  });
});
