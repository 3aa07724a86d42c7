import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CanvasNode } from "../graph";
import type { NodeTaskId } from "../graph/nodeTasks";
import { en } from "../i18n";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { resetPersistence, type AgentPresence } from "../session";
import { getActiveSession, initialState, useAppStore } from "../store";
import { runCorrelateStages, runNodeTask, runScanStages } from "./stages";

// What a task reads of a node is tested with the node-task model; here a label is enough.
const tg = (): CanvasNode => ({ id: "tg-1", type: "telegram", position: { x: 100, y: 50 }, data: { label: "@Mallory" } });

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
