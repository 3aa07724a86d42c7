import { describe, expect, it } from "vitest";
import type { NodeChange } from "@xyflow/react";
import { renderHook } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { kindColor, kindIcon, nodeTypes, type CanvasNode } from "../graph";
import { newInvestigationSession, type AgentPresence, type StreamEvent } from "../session";
import { fitKey, haloNodeChanges, haloStyle, haloVisibleNodes, needsHaloLayout } from "./haloModel";
import { activeWork, canSend, materialPresent, pendingCount, stageStatusLine, suggestionChipText } from "./panelRules";
import { presenceForNode } from "./useNodePresence";
import { useWidgetGraph } from "./useWidgetGraph";
import {
  cachedMapper,
  edgeCurvature,
  resolveEdgeStroke,
  reviewDeskStyle,
  safeEdgeStyle,
  sameDrawnNode,
  takeMeasuredSizes,
  signalEdgePath,
  toWidgetNode,
  type WidgetGraphStyle,
  type WidgetNode,
} from "./widgetModel";

/** What a graph view of the given style draws of stored records. */
function drawn<N extends { id: string }>(
  style: WidgetGraphStyle<N>,
  nodes: readonly unknown[],
  edges: readonly unknown[] = [],
  selectedNodeId: string | null = null,
) {
  return renderHook(() => useWidgetGraph(style, nodes, edges, selectedNodeId)).result.current;
}

/** A stored node; an argument given as undefined leaves that field out. */
function node(id: string, ...fields: unknown[]): CanvasNode {
  const [type, position, data] = [["account", fields[0]], [{ x: 0, y: 0 }, fields[1]], [{ label: id }, fields[2]]].map(
    ([fallback, given], i) => (i < fields.length ? given : fallback),
  );
  const out: Record<string, unknown> = { id };
  if (type !== undefined) out.type = type;
  if (position !== undefined) out.position = position;
  if (data !== undefined) out.data = data;
  return out as CanvasNode;
}

describe("widget nodes from stored records", () => {
  it.each([
    ["account", "account"],
    ["keyword", "keyword"],
    ["platform", "platform"],
    ["telegram", "telegram"],
    ["constructor", "default"],
    ["group", "default"],
    ["toString", "default"],
    ["__proto__", "default"],
    ["input", "default"],
    [undefined, "default"],
    [{ account: true }, "default"],
  ])("type %j draws as %s", (type, expected) => {
    expect(toWidgetNode(node("n", type), 0, null)?.type).toBe(expected);
  });

  it.each([
    ["finite", { x: 12, y: -4 }, { x: 12, y: -4 }],
    ["missing", undefined, { x: 144, y: 128 }],
    ["NaN", { x: NaN, y: 3 }, { x: 144, y: 128 }],
    ["Infinity", { x: 1, y: Infinity }, { x: 144, y: 128 }],
    ["text", { x: "5", y: 5 }, { x: 144, y: 128 }],
    ["null", null, { x: 144, y: 128 }],
  ])("a %s position draws at the stored place or the load's fallback for index 2", (_, position, expected) => {
    expect(toWidgetNode(node("n", "account", position), 2, null)?.position).toEqual(expected);
  });

  it.each([
    ["text", "Alice", "Alice"],
    ["number", 42, "42"],
    ["object", { toString: "x" }, "n"],
    ["array", ["a"], "n"],
    ["null", null, "n"],
    ["NaN", NaN, "n"],
  ])("a %s label shows as text", (_, label, expected) => {
    expect(toWidgetNode(node("n", "account", undefined, { label }), 0, null)?.data.label).toBe(expected);
  });

  it("keeps only allow-listed data fields of their own kind, never the widget's own node options", () => {
    const stored = {
      id: "n",
      type: "keyword",
      position: { x: 1, y: 2 },
      data: { label: "L", keywords: ["a", 3, "b"], count: "7", risk: { x: 1 }, isNew: "yes", migration: true },
      hidden: true,
      draggable: false,
      style: { background: "url(http://evil)" },
      className: "x",
      parentId: "p",
      measured: { width: 10, height: NaN },
    };
    const built = toWidgetNode(stored, 0, "n")!;
    expect(built).toEqual({
      id: "n",
      type: "keyword",
      position: { x: 1, y: 2 },
      data: { label: "L", keywords: ["a", "b"], migration: true },
      selected: true,
    });
  });

  it("leaves out records without a usable id and repeated ids; data of no shape gives the id as label", () => {
    const built = drawn(reviewDeskStyle, [null, 3, { id: 5 }, { id: "" }, node("a"), node("a"), { id: "b", data: "x" }]);
    expect(built.widgetNodes.map((n) => [n.id, n.data.label])).toEqual([["a", "a"], ["b", "b"]]);
  });

  it("hands back the same widget objects while the stored records stay, and rebuilds only what a change touches", () => {
    const nodes = [node("a"), node("b")];
    const edges = [{ id: "e", source: "a", target: "b" }];
    const view = renderHook(({ n, s }) => useWidgetGraph(reviewDeskStyle, n, edges, s), { initialProps: { n: nodes, s: null as string | null } });
    const first = view.result.current;
    view.rerender({ n: [...nodes], s: null });
    expect(view.result.current.widgetNodes).toEqual(first.widgetNodes);
    view.result.current.widgetNodes.forEach((n, i) => expect(n).toBe(first.widgetNodes[i]));
    expect(view.result.current.widgetEdges).toBe(first.widgetEdges);
    view.rerender({ n: nodes, s: "b" });
    const [a, b] = view.result.current.widgetNodes;
    expect([a, b.selected]).toEqual([first.widgetNodes[0], true]);
    expect(view.result.current.heldNode("b")).toBe(b);
    // Another shown node list draws the edges anew: an end may have gone.
    view.rerender({ n: [nodes[0]], s: "b" });
    expect(view.result.current.widgetEdges).toEqual([]);
  });

  it("passes a finite measured size back so that a rebuilt node is not measured again", () => {
    expect(toWidgetNode({ ...node("n"), measured: { width: 160, height: 70 } }, 0, null)?.measured).toEqual({ width: 160, height: 70 });
  });

  it("keeps the data object of a node rebuilt with the same data, so that its card is not drawn again", () => {
    const stored = node("n", "account", { x: 0, y: 0 }, { label: "Alice", risk: "high" });
    const first = toWidgetNode(stored, 0, null)!;
    const measured = toWidgetNode({ ...stored, measured: { width: 160, height: 70 } }, 0, null)!;
    expect(measured.data).toBe(first.data);
    // New data, or the same record under another id (the label falls back to the id), is built anew.
    const edited = toWidgetNode({ ...stored, data: { ...stored.data, risk: "low" } }, 0, null)!;
    expect(edited.data).not.toBe(first.data);
    expect(edited.data.risk).toBe("low");
    const blank = { risk: "low" };
    expect(toWidgetNode({ id: "a", data: blank }, 0, null)!.data.label).toBe("a");
    expect(toWidgetNode({ id: "b", data: blank }, 0, null)!.data.label).toBe("b");
  });

  it("hands back the node the widget holds when a rebuilt node differs only by a size the widget measured", () => {
    type Key = { index: number; selected: boolean };
    const mapper = cachedMapper<WidgetNode, Key>(
      (record, key) => toWidgetNode(record, key.index, key.selected ? "a" : null),
      (x, y) => x.index === y.index && x.selected === y.selected,
      sameDrawnNode,
    );
    const keys = (selected: string | null) => (record: unknown, index: number) => ({ index, selected: (record as CanvasNode).id === selected });
    const stored = [node("a"), node("b")];
    const first = mapper.map(stored, keys(null));
    const measure = (n: CanvasNode, width: number) => ({ ...n, measured: { width, height: 70 } }) as CanvasNode;
    const measured = stored.map((n) => measure(n, 160));
    expect(mapper.map(measured, keys(null))).toEqual(first);
    first.forEach((built, i) => expect(mapper.map(measured, keys(null))[i]).toBe(built));
    // The held node takes the size the widget reports (the minimap draws a node only from its own
    // size); a size for an id the mapper does not hold changes nothing.
    const size = (id: string, width: number): NodeChange => ({ type: "dimensions", id, dimensions: { width, height: 70 } });
    takeMeasuredSizes(mapper.held, [size("a", 160), size("ghost", 10), { type: "select", id: "b", selected: true }]);
    expect(first[0]!.measured).toEqual({ width: 160, height: 70 });
    expect(first[1]!.measured).toBeUndefined();

    // Anything the widget draws differently builds anew, and carries the measured size.
    const [moved] = mapper.map([{ ...measured[0], position: { x: 5, y: 0 } }, measured[1]], keys(null));
    expect(moved).not.toBe(first[0]);
    expect(moved!.measured).toEqual({ width: 160, height: 70 });
    const [selected] = mapper.map(measured, keys("a"));
    expect(selected!.selected).toBe(true);
    const [edited] = mapper.map([{ ...measured[0], data: { label: "Renamed" } }, measured[1]], keys(null));
    expect(edited!.data.label).toBe("Renamed");
    // A node opened with a stored size of another style and measured at its own size stays too.
    const reopened = cachedMapper<WidgetNode, Key>((record, key) => toWidgetNode(record, key.index, null), () => true, sameDrawnNode);
    const [held] = reopened.map([measure(stored[0], 160)], keys(null));
    takeMeasuredSizes(reopened.held, [size("a", 200)]);
    expect(reopened.map([measure(stored[0], 200)], keys(null))[0]).toBe(held);
    expect(held!.measured).toEqual({ width: 200, height: 70 });
  });
});

describe("widget edges", () => {
  it("draws edges between drawn nodes only, as signal edges without handle ids", () => {
    const { widgetEdges: edges } = drawn(
      reviewDeskStyle,
      [node("a"), node("b")],
      [
        { id: "e1", source: "a", target: "b", sourceHandle: "out", targetHandle: "in", type: "weird", label: { x: 1 } },
        { id: "e2", source: "a", target: "gone" },
        { id: "e3", source: 1, target: "b" },
        { id: "e1", source: "b", target: "a" },
        "junk",
      ],
    );
    expect(edges).toEqual([
      { id: "e1", source: "a", target: "b", type: "signal", animated: false, selected: false, data: {}, ariaLabel: "Link from \u2068a\u2069 to \u2068b\u2069",
        domAttributes: { "aria-roledescription": "link" } },
    ]);
  });

  it("keeps plain style values and drops any that could fetch something", () => {
    expect(
      safeEdgeStyle({ stroke: "url(#x)", strokeDasharray: "3 3", opacity: 0.5, filter: "URL (http://x)", "--x": "1", fill: { a: 1 } }),
    ).toEqual({ strokeDasharray: "3 3", opacity: 0.5 });
  });

  it.each([
    ["absent", undefined, undefined, false, "var(--drovant-signal)", "6 5", 1.75],
    ["correlated", "correlated", undefined, false, "var(--color-accent)", "8 4", 1.75],
    ["unknown kind draws observed", "friend-of", undefined, true, "var(--drovant-signal)", "6 5", 2.5],
    ["own stroke and dashes win", "migration", { stroke: "red", strokeDasharray: "1 1" }, false, "red", "1 1", 1.75],
  ])("%s", (_, kind, style, selected, stroke, dash, width) => {
    expect(resolveEdgeStroke(kind, style, selected)).toMatchObject({ stroke, strokeDasharray: dash, width });
  });

  it.each([
    [true, undefined, 0.45],
    [false, "correlated", 0.45],
    [false, undefined, 0.32],
  ])("curvature of animated=%s kind=%s is %s", (animated, kind, c) => {
    expect(edgeCurvature(animated, kind)).toBe(c);
  });

  it("bends by half the drop downwards and by c·25·√rise upwards, with the label at the curve's middle", () => {
    expect(signalEdgePath(0, 0, 100, 200, 0.45)).toMatchObject({ offset: 100, labelX: 50, labelY: 100 });
    expect(signalEdgePath(0, 100, 0, 0, 0.45).offset).toBeCloseTo(112.5);
    expect(signalEdgePath(0, 100, 0, 0, 0.32).offset).toBeCloseTo(80);
    expect(signalEdgePath(0, 0, 100, 200, 0.45).path).toBe("M0,0 C0,100 100,100 100,200");
  });
});

describe("node presence", () => {
  const p = (id: string, startedAt: string, related = ["n"]): AgentPresence => ({
    id, agent: "hermes", status: "acting", stage: id, detail: "", position: { x: 0, y: 0 }, relatedNodeIds: related, startedAt,
  });
  it.each([
    ["none names the node", [p("a", "2026-01-01", ["x"])], null],
    ["the later start wins", [p("a", "2026-01-01"), p("b", "2026-01-02")], "b"],
    ["the earlier in the list wins a tie", [p("a", "2026-01-02"), p("b", "2026-01-02")], "a"],
    ["broken records are skipped", [null, { id: "z" }, p("a", "2026")] as unknown as AgentPresence[], "a"],
  ])("%s", (_, presences, expected) => {
    expect(presenceForNode(presences, "n")?.id ?? null).toBe(expected);
  });
});

const event = (id: string, signals: string[], graphNodeId: string | null = null): StreamEvent => ({
  id, platform: "telegram", chatId: "c", chatTitle: "Room", senderId: null, senderName: `S${id}`, text: "t",
  observedAt: "2026-01-01T00:00:00.000Z", signals, graphNodeId,
});

describe("halo view model", () => {
  it.each([
    ["telegram", "telegram"],
    ["platform", "platform"],
    ["group", "other"],
    ["constructor", "other"],
    ["__proto__", "other"],
  ])("a node of kind %j draws the %s icon", (type, icon) => {
    expect(kindIcon(type)).toBe(icon);
  });

  // A kind added to the table without a drawing would show an empty circle.
  it.each([...nodeTypes, "other"])("the stylesheet draws the %s icon in its kind's colour", (kind) => {
    const css = readFileSync(join(__dirname, "canvas.css"), "utf8");
    const rule = css.split("\n").find((line) => line.includes(`.halo-orbit-icon[data-kind="${kind}"]`));
    expect(rule).toContain(`stroke='%23${kindColor(kind).slice(1)}'`);
  });

  const base = newInvestigationSession("H");
  it("shows only telegram nodes when there is one, and only the edges between shown nodes", () => {
    const nodes = [node("a1"), node("t1", "telegram"), node("a2"), node("t2", "telegram")];
    const shown = haloVisibleNodes({ ...base, nodes });
    expect([shown.source, shown.nodes.map((n) => n.id)]).toEqual(["telegram", ["t1", "t2"]]);
    const { widgetEdges: edges } = drawn(
      haloStyle,
      shown.nodes,
      [
        { id: "x", source: "a1", target: "t1" },
        { id: "y", source: "t1", target: "t2", data: { relationType: "correlated" } },
      ],
    );
    expect(edges).toMatchObject([{ id: "y", type: "signal", animated: true }]);
  });

  it("shows the flagged messages not yet on the graph as provisional nodes, newest first", () => {
    const stream = [event("e1", ["x"]), event("e2", []), event("e3", ["y"], "gone-node"), event("e4", ["z"], "a1"), event("e5", ["w"])];
    const shown = haloVisibleNodes({ ...base, nodes: [node("a1")], monitorStreams: { ...base.monitorStreams, telegram: stream } });
    expect(shown.source).toBe("provisional");
    expect(shown.nodes.map((n) => [n.id, n.position])).toEqual([
      ["tg-e1", { x: 180, y: 120 }],
      ["tg-e3", { x: 204, y: 192 }],
      ["tg-e5", { x: 228, y: 264 }],
    ]);
  });

  it("shows every node when there is neither a telegram node nor a flagged message", () => {
    expect(haloVisibleNodes({ ...base, nodes: [node("a"), node("k", "keyword")] })).toMatchObject({ source: "all" });
    expect(haloVisibleNodes(base).nodes).toEqual([]);
  });

  it("draws nodes at the origin or without a position at their grid slot, with type colour and label", () => {
    const stored = [node("a", "platform"), node("b", undefined, { x: NaN }, null), node("c", "alien", { x: 5, y: 6 })];
    const views = drawn(haloStyle, stored, [], "b").widgetNodes;
    expect(views.map((v) => [v.position, v.selected, v.data.haloType, v.data.haloColor, v.data.label])).toEqual([
      [{ x: 100, y: 90 }, false, "platform", "#059669", "a"],
      [{ x: 280, y: 90 }, true, "telegram", "#0891b2", "b"],
      [{ x: 5, y: 6 }, false, "alien", "#64748b", "c"],
    ]);
    expect(views.every((v) => v.type === "haloEntity" && v.draggable)).toBe(true);
  });

  it("asks for the layout only when every shown node sits at the origin and there are two or more", () => {
    expect(needsHaloLayout([node("a"), node("b", "account", undefined)])).toBe(true);
    expect(needsHaloLayout([node("a")])).toBe(false);
    expect(needsHaloLayout([node("a"), node("b", "account", { x: 1, y: 0 })])).toBe(false);
  });

  it("hands position, size and removal changes to the store and drops selection changes", () => {
    const changes = [
      { type: "select", id: "a", selected: true },
      { type: "position", id: "a", position: { x: 1, y: 2 } },
      { type: "dimensions", id: "a", dimensions: { width: 1, height: 1 } },
      { type: "remove", id: "a" },
      { type: "replace", id: "a", item: {} },
    ] as NodeChange[];
    expect(haloNodeChanges(changes).map((c) => c.type)).toEqual(["position", "dimensions", "remove"]);
    expect(fitKey([{ id: "a" }, { id: "b" }])).toBe("a,b");
  });
});

describe("panel rules", () => {
  const base = newInvestigationSession("P");
  it.each([
    ["a new case", base, false],
    ["a finished scan", { ...base, scanLoaded: true }, true],
    ["one node", { ...base, nodes: [node("a")] }, true],
    ["one stream event", { ...base, monitorStreams: { ...base.monitorStreams, telegram: [event("e", [])] } }, true],
  ])("material is present for %s: %s", (_, session, expected) => {
    expect(materialPresent(session)).toBe(expected);
  });

  it("counts pending operations only", () => {
    const op = (status: string) => ({ id: status, type: "connect", label: "", reason: "", agentId: "", status });
    expect(pendingCount({ pendingOps: [op("pending"), op("accepted"), op("pending"), op("rejected")] as never })).toBe(2);
  });

  it("lists a node's presences that are still at work", () => {
    const p = (id: string, status: string, related: string[]) =>
      ({ id, status, relatedNodeIds: related, agent: "hermes", stage: "", detail: "", position: { x: 0, y: 0 }, startedAt: "" }) as AgentPresence;
    expect(activeWork([p("a", "thinking", ["n"]), p("b", "complete", ["n"]), p("c", "waiting_review", ["x", "n"]), p("d", "acting", ["x"]), p("e", "failed", ["n"])], "n").map((x) => x.id)).toEqual(["a", "c"]);
  });

  it("cuts suggestions after 42 characters, reads the status with a space, and sends nothing blank or while busy", () => {
    expect(suggestionChipText("x".repeat(43))).toBe(`${"x".repeat(42)}…`);
    expect(suggestionChipText("x".repeat(42))).toBe("x".repeat(42));
    expect(stageStatusLine("hermes", "waiting_review")).toBe("hermes · waiting review");
    expect([canSend("   ", false), canSend(" hi ", false), canSend("hi", true)]).toEqual([false, true, false]);
  });
});
