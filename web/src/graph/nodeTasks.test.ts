import { describe, expect, it } from "vitest";
import { buildNodeDetailView, extractLinks, nodeTaskEffect, tasksForNode, type NodeTaskId } from "./nodeTasks";
import type { CanvasNode } from "./records";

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
    ["cluster-language", tg({ signalTags: ["age"] }), { commandLog: "Hermes clustered 1 language signal" }],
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
