import { describe, expect, it } from "vitest";
import {
  allAtOrigin,
  gridLayout,
  isDarkTheme,
  matchesWatchlist,
  normalizeGraphStyle,
  normalizeSignalEdges,
  relationStyle,
  type CanvasNode,
  type SignalEdge,
} from ".";

const telegramNode = (data: Record<string, unknown>): CanvasNode => ({
  id: "tg-1",
  type: "telegram",
  position: { x: 0, y: 0 },
  data,
});

describe("matchesWatchlist", () => {
  const node = telegramNode({
    label: "Night Owl",
    fullText: "ok manda foto agora",
    signalTags: ["Explicit content request", "Age probing"],
  });

  it.each<[string, string[], boolean]>([
    ["an empty watch list", [], false],
    ["an entry with capitals and a trailing space", ["Manda Foto "], true],
    ["an entry found in the label", ["night owl"], true],
    ["an entry found in the signal tags", ["age probing"], true],
    ["an entry spanning text and label", ["agora night"], true],
    ["an entry of spaces alone", ["   "], true],
    ["an entry found nowhere", ["discord"], false],
    ["one match among several entries", ["discord", "FOTO"], true],
  ])("%s", (_, watchlist, expected) => {
    expect(matchesWatchlist(node, watchlist)).toBe(expected);
  });

  it("reads a node without text fields as empty", () => {
    expect(matchesWatchlist(telegramNode({}), ["x"])).toBe(false);
    expect(matchesWatchlist(telegramNode({}), [""])).toBe(true);
  });
});

describe("relation styles", () => {
  it.each<[string | undefined, string | undefined, string | undefined]>([
    [undefined, "var(--drovant-signal)", "6 5"],
    ["observed", "var(--drovant-signal)", "6 5"],
    ["correlated", "var(--color-accent)", "8 4"],
    ["migration", "var(--drovant-impact)", "6 4"],
    ["cross-platform", "var(--color-border-strong)", "4 4"],
    ["pending", "var(--color-text-tertiary)", "2 6"],
    ["unknown-kind", undefined, undefined],
    ["toString", undefined, undefined],
  ])("%s", (kind, stroke, dash) => {
    const style = relationStyle(kind);
    expect(style?.stroke).toBe(stroke);
    expect(style?.strokeDasharray).toBe(dash);
  });

  it("normalizes edges to signal edges and animates correlated ones", () => {
    const edges: SignalEdge[] = [
      { id: "a", source: "1", target: "2", type: "default", data: { relationType: "correlated" } },
      { id: "b", source: "1", target: "2", animated: true },
      { id: "c", source: "1", target: "2", animated: false, data: { relationType: "observed" }, style: { stroke: "red" } },
    ];
    expect(normalizeSignalEdges(edges).map((e) => [e.id, e.type, e.animated])).toEqual([
      ["a", "signal", true],
      ["b", "signal", true],
      ["c", "signal", false],
    ]);
    expect(edges[0].type).toBe("default");
  });
});

describe("settings values", () => {
  it.each<[unknown, string]>([
    ["drovant", "drovant"],
    ["halo", "halo"],
    ["Drovant", "halo"],
    [undefined, "halo"],
    [null, "halo"],
    [3, "halo"],
  ])("graph style %j reads as %s", (value, expected) => {
    expect(normalizeGraphStyle(value)).toBe(expected);
  });

  it.each([
    ["monaco", true],
    ["angola", true],
    ["drovant", false],
    ["mykonos", false],
    ["other", false],
  ])("theme %s dark: %s", (theme, dark) => {
    expect(isDarkTheme(theme)).toBe(dark);
  });
});

describe("layout", () => {
  const at = (x: number, y: number, id = "n"): CanvasNode => ({ id, type: "account", position: { x, y }, data: {} });

  it("places nodes at the origin on a four-column grid", () => {
    const nodes = [0, 1, 2, 3, 4].map((i) => at(0, 0, `n${i}`));
    expect(allAtOrigin(nodes)).toBe(true);
    expect(gridLayout(nodes).map((n) => n.position)).toEqual([
      { x: 100, y: 90 },
      { x: 280, y: 90 },
      { x: 460, y: 90 },
      { x: 640, y: 90 },
      { x: 100, y: 220 },
    ]);
  });

  it("keeps a node away from the origin where it is", () => {
    const nodes = [at(0, 0), at(5, 0), at(0, 0)];
    expect(allAtOrigin(nodes)).toBe(false);
    expect(gridLayout(nodes).map((n) => n.position)).toEqual([
      { x: 100, y: 90 },
      { x: 5, y: 0 },
      { x: 460, y: 90 },
    ]);
  });

  it.each<[string, CanvasNode[], boolean]>([
    ["no node", [], false],
    ["one node at the origin", [at(0, 0)], false],
    ["nodes whose positions are missing", [{ ...at(0, 0), position: undefined as never }, at(0, 0)], true],
  ])("allAtOrigin of %s", (_, nodes, expected) => {
    expect(allAtOrigin(nodes)).toBe(expected);
  });
});
