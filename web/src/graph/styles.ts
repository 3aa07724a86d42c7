import type { TextKey } from "../i18n";
import type { CanvasNode, RelationType, SignalEdge } from "./records";

export interface RelationStyle {
  stroke: string;
  strokeDasharray: string;
  animated: boolean;
}

const relationStyles: Record<RelationType, RelationStyle> = {
  observed: { stroke: "var(--drovant-signal)", strokeDasharray: "6 5", animated: true },
  correlated: { stroke: "var(--color-accent)", strokeDasharray: "8 4", animated: true },
  migration: { stroke: "var(--drovant-impact)", strokeDasharray: "6 4", animated: true },
  "cross-platform": { stroke: "var(--color-border-strong)", strokeDasharray: "4 4", animated: true },
  pending: { stroke: "var(--color-text-tertiary)", strokeDasharray: "2 6", animated: true },
};

/** The style of a relation kind (absent means observed); nothing for a kind outside the table. */
export function relationStyle(relationType: string | undefined | null): RelationStyle | undefined {
  const kind = relationType ?? "observed";
  return Object.prototype.hasOwnProperty.call(relationStyles, kind)
    ? relationStyles[kind as RelationType]
    : undefined;
}

/** Every edge drawn as a signal edge; correlated ones move. */
export function normalizeSignalEdges<E extends SignalEdge>(edges: E[]): E[] {
  return edges.map((edge) => ({
    ...edge,
    type: "signal",
    animated: edge.data?.relationType === "correlated" ? true : edge.animated,
  }));
}

export type GraphStyle = "drovant" | "halo";

export const graphStyles: readonly { id: GraphStyle; name: TextKey; description: TextKey; inspiration: string }[] = [
  {
    id: "drovant",
    name: "graph.drovant",
    description: "graph.drovantDesc",
    inspiration: "Industrial review desk — typed nodes, signal edges, agent badges.",
  },
  {
    id: "halo",
    name: "graph.halo",
    description: "graph.haloDesc",
    inspiration: "Orbit investigation graph — circular typed entities, marquee select, DROVANT edges, Hermes badges.",
  },
];

/** "drovant" stands; anything else, a missing value included, opens the halo style. */
export function normalizeGraphStyle(value: unknown): GraphStyle {
  return value === "drovant" ? "drovant" : "halo";
}

export type ThemeId = "drovant" | "mykonos" | "monaco" | "angola";

const themeIds: readonly ThemeId[] = ["drovant", "mykonos", "monaco", "angola"];

export function isThemeId(value: unknown): value is ThemeId {
  return typeof value === "string" && (themeIds as readonly string[]).includes(value);
}

export const themeSwatches: readonly { id: ThemeId; swatches: readonly [string, string, string] }[] = [
  { id: "drovant", swatches: ["#F2F2EF", "#FF3D00", "#0F1112"] },
  { id: "mykonos", swatches: ["#F2F2EF", "#2563EB", "#0F1112"] },
  { id: "monaco", swatches: ["#F2F2EF", "#E11D48", "#0F1112"] },
  { id: "angola", swatches: ["#F2F2EF", "#EF4444", "#0F1112"] },
];

export function isDarkTheme(theme: string): boolean {
  return theme === "monaco" || theme === "angola";
}

/** True when the node's text holds any watch-list entry, case ignored; a blank entry matches all. */
export function matchesWatchlist(node: Pick<CanvasNode, "data">, watchlist: readonly string[]): boolean {
  if (watchlist.length === 0) return false;
  const data = node.data ?? {};
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const tags = Array.isArray(data.signalTags) ? data.signalTags.join(" ") : "";
  const haystack = `${text(data.fullText)} ${text(data.label)} ${tags}`.toLowerCase();
  return watchlist.some((entry) => haystack.includes(String(entry).trim().toLowerCase()));
}
