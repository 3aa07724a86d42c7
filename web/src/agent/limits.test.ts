// Agent replies far beyond any real one: oversized lists are refused whole, oversized texts are
// kept in part with a note, and free-form records are read through their allow-list.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../native/bridge";
import { FakeBridge } from "../native/fake";
import { boundText, resetPersistence, TEXT_LIMITS, type InvestigationSession } from "../session";
import { getActiveSession, initialState, useAppStore } from "../store";
import { mergeScanResult } from "./merge";
import { REPLY_LIST_LIMIT } from "./records";
import { registerStageScripts } from "./stages";

let bridge: FakeBridge;
const pristine = useAppStore.getState();
const store = () => useAppStore.getState();
const active = () => getActiveSession(store())!;

const CUT_EN = "[Text cut here: it was too long to keep in full.]";
const CUT_PT = "[Texto cortado aqui: era longo demais para guardar inteiro.]";

const node = (i: number) => ({ id: `n${i}`, type: "account", position: { x: i, y: i }, data: { label: `n${i}` } });
const many = <T>(count: number, make: (i: number) => T): T[] => Array.from({ length: count }, (_, i) => make(i));

function openCase(patch: Partial<InvestigationSession> = {}): string {
  const id = store().createSession("Case");
  store().updateActiveSession((s) => ({ ...s, ...patch }));
  return id;
}

/** Depth of a JSON value: 0 for a scalar, 1 for a flat list or record. */
function depth(value: unknown): number {
  if (typeof value !== "object" || value === null) return 0;
  return 1 + Math.max(0, ...Object.values(value).map(depth));
}

beforeEach(() => {
  registerStageScripts({ runScanStages: async () => undefined, runCorrelateStages: async () => undefined });
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState(), hermesOnline: true }, true);
  bridge = new FakeBridge().on("secure_vault_save", () => null);
  setBridge(bridge);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

afterEach(() => {
  registerStageScripts(null);
  vi.restoreAllMocks();
  setBridge(null);
});

describe("oversized replies", () => {
  const over = REPLY_LIST_LIMIT + 1;
  const graph = { nodes: [node(0)], edges: [] as unknown[] };
  it.each<[string, Record<string, unknown>, string]>([
    ["nodes", { ...graph, nodes: many(over, node) }, `${over} nodes`],
    ["edges", { ...graph, edges: many(over, (i) => ({ id: `e${i}`, source: "n0", target: "n0" })) }, `${over} edges`],
    ["intel hits", { ...graph, intel: many(over, (i) => ({ snippet: `h${i}` })) }, `${over} intelligence hits`],
  ])("a scan reply with too many %s is refused and changes nothing", async (_name, reply, counted) => {
    const id = openCase({ scanTarget: "@x", nodes: [node(7)] as InvestigationSession["nodes"] });
    const snapshot = store().sessions[id];
    bridge.on("hermes_scan", () => reply);
    const result = await store().runScan();
    const message = `Reply refused: it holds ${counted}, more than the ${REPLY_LIST_LIMIT} the desk takes. The case is unchanged.`;
    expect(result).toEqual({ message, success: false });
    const after = active();
    expect(after.commandLog[0]).toBe(message);
    expect({ ...after, commandLog: [], updatedAt: "" }).toEqual({ ...snapshot, commandLog: [], updatedAt: "" });
  });

  it("a reply at the bound is taken", () => {
    const id = openCase();
    const merged = mergeScanResult(store().sessions[id], { nodes: many(REPLY_LIST_LIMIT, node), edges: [] });
    expect(merged.nodes).toHaveLength(REPLY_LIST_LIMIT);
  });

  it("a correlate reply with too many nodes is refused in the case's language", async () => {
    const selected = { ...node(1), data: { label: "x" } };
    openCase({ nodes: [selected] as InvestigationSession["nodes"], selectedNodeId: "n1", scanLoaded: true });
    store().setLanguage("pt");
    bridge.on("hermes_correlate", () => ({ correlateNodes: many(over, node), correlateEdges: [] }));
    const result = await store().runCorrelate();
    expect(result.success).toBe(false);
    expect(result.message).toBe(
      `Resposta recusada: contém ${over} nós, mais do que os ${REPLY_LIST_LIMIT} que o desk aceita. O caso não foi alterado.`,
    );
    expect(active().nodes.map((n) => n.id)).toEqual(["n1"]);
    expect(active().correlated).toBe(false);
  });

  it("a chat reply proposing too many changes is refused: no pending operation, the session id stays", async () => {
    openCase({ hermesSessionId: "old" });
    bridge.on("hermes_session_chat", () => ({
      message: "here",
      hermesSessionId: "new",
      canvasActions: { actions: many(over, (i) => ({ op: "place_node", id: `p${i}`, label: "P" })) },
    }));
    await store().sendChatMessage("map it");
    const s = active();
    expect(s.pendingOps).toEqual([]);
    expect(s.hermesSessionId).toBe("old");
    expect(s.chatMessages.map((m) => m.content)).toEqual([
      "map it",
      `Reply refused: it holds ${over} proposed graph changes, more than the ${REPLY_LIST_LIMIT} the desk takes. The case is unchanged.`,
    ]);
  });
});

describe("oversized texts", () => {
  const huge = (size: number) => "a".repeat(size - 1) + "😀".repeat(4);

  it("boundText keeps a fitting text, cuts on a whole character, and leaves a cut text as it is", () => {
    expect(boundText("short", 100, "en")).toBe("short");
    // Every cut point of a run of emoji lands between two of them.
    for (let limit = CUT_EN.length + 10; limit < CUT_EN.length + 16; limit++) {
      const cut = boundText("😀".repeat(100), limit, "en");
      expect(/\p{Cs}/u.test(cut)).toBe(false);
      expect(cut.length).toBeLessThanOrEqual(limit);
      expect(cut.endsWith(`…\n\n${CUT_EN}`)).toBe(true);
      expect(boundText(cut, limit, "en")).toBe(cut);
    }
  });

  it("cuts a chat reply and a failure text to their bounds, on a whole character, with a note", async () => {
    openCase();
    bridge.on("hermes_session_chat", () => ({ message: huge(1_000_000), hermesSessionId: "s" }));
    await store().sendChatMessage("one");
    bridge.on("hermes_session_chat", () => {
      throw `Hermes HTTP 502: ${"<html>".repeat(2_000_000)}`;
    });
    await store().sendChatMessage("two");
    const [, reply, , failure] = active().chatMessages.map((m) => m.content);
    expect(reply.length).toBeLessThanOrEqual(TEXT_LIMITS.reply);
    expect(reply.startsWith("a".repeat(200_000))).toBe(true);
    expect(reply.endsWith(`…\n\n${CUT_EN}`)).toBe(true);
    expect(failure.length).toBeLessThanOrEqual(TEXT_LIMITS.error);
    expect(failure.startsWith("Hermes HTTP 502: <html>")).toBe(true);
    expect(failure.endsWith(`…\n\n${CUT_EN}`)).toBe(true);
    // No lone surrogate anywhere: the stored texts always encode.
    for (const text of [reply, failure]) expect(/\p{Cs}/u.test(text)).toBe(false);
  });

  it("cuts node and edge labels, hit snippets and case names from a scan, in the case's language", () => {
    const id = openCase();
    const long = "x".repeat(TEXT_LIMITS.message + 10);
    const merged = mergeScanResult(
      store().sessions[id],
      {
        nodes: [{ id: "a", data: { label: long, fullText: long } }],
        edges: [{ id: "e", source: "a", target: "a", label: long }],
        intel: [{ snippet: long, source: long }],
        caseName: long,
      },
      "pt",
    );
    const data = merged.nodes[0].data as Record<string, string>;
    expect(data.label.length).toBeLessThanOrEqual(TEXT_LIMITS.label);
    expect(data.label.endsWith(CUT_PT)).toBe(true);
    expect(data.fullText.length).toBeLessThanOrEqual(TEXT_LIMITS.message);
    expect(merged.edges[0].label!.length).toBeLessThanOrEqual(TEXT_LIMITS.label);
    expect(merged.intelHits[0].snippet.length).toBeLessThanOrEqual(TEXT_LIMITS.message);
    expect(merged.intelHits[0].source.length).toBeLessThanOrEqual(TEXT_LIMITS.label);
    expect(merged.caseName.length).toBeLessThanOrEqual(TEXT_LIMITS.label);
  });
});

describe("the risk review of a scan", () => {
  it("keeps only its known fields, and nothing nested deep enough to break a later save", async () => {
    let deep: unknown = "bottom";
    for (let i = 0; i < 126; i++) deep = { down: deep };
    openCase({ scanTarget: "@x" });
    bridge.on("hermes_scan", () => ({
      nodes: [node(0)],
      edges: [],
      riskReview: {
        score: 80,
        confidence: "high",
        groomingIndicators: ["a", { b: 1 }, 3],
        escalationTimeline: [{ time: "t", label: "l", detail: "d", extra: deep }, null],
        offPlatformNotes: [deep, "note"],
        languagesDetected: ["pt-BR"],
        summary: "s",
        nested: deep,
      },
    }));
    expect((await store().runScan()).success).toBe(true);
    const review = active().riskReview!;
    expect(Object.keys(review)).toEqual([
      "score",
      "confidence",
      "groomingIndicators",
      "escalationTimeline",
      "offPlatformNotes",
      "languagesDetected",
      "summary",
    ]);
    expect(review).toMatchObject({
      score: 80,
      confidence: "high",
      groomingIndicators: ["a", "3"],
      escalationTimeline: [{ time: "t", label: "l", detail: "d" }],
      summary: "s",
    });
    expect((review.offPlatformNotes as unknown[])[1]).toBe("note");
    expect(depth(review)).toBeLessThanOrEqual(10);
    // The whole stored workspace stays far under the store's 128 levels.
    expect(depth({ sessions: store().sessions })).toBeLessThan(32);
  });
});

describe("positions from the agent", () => {
  it("are held to the drawable range in scan replies and proposed nodes", () => {
    const id = openCase();
    const merged = mergeScanResult(store().sessions[id], { nodes: [{ id: "far", position: { x: 1e308, y: -1e308 } }], edges: [] });
    expect(merged.nodes[0].position).toEqual({ x: 100_000, y: -100_000 });
  });
});
