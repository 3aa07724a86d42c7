// What the canvas widget is given. Stored and agent-made records may hold anything, so widget
// nodes and edges are built field by field from an allow-list: a record of an unknown shape draws
// as a plain node or is left out, and nothing in it can reach the widget's own options.
import type { NodeChange } from "@xyflow/react";
import {
  nodeTypes,
  relationStyle,
  safeEdgeStyle,
  type CanvasNode,
  type EdgeLineStyle,
  type RelationStyle,
  type SignalEdge,
  type XYPosition,
} from "../graph";
import { flagOf, isFiniteNumber, isRecord, numberOf, textOf, textOrNumberOf, textsOf } from "../native/untrusted";

/** The widget's plain node view, which shows `data.label`. */
const PLAIN_NODE = "default";

const has = (record: object, key: string) => Object.prototype.hasOwnProperty.call(record, key);

/** A card type by own property only: "constructor", "group" or any other value draws as a plain node. */
function widgetNodeType(type: unknown, types: readonly string[] = nodeTypes): string {
  return typeof type === "string" && types.includes(type) ? type : PLAIN_NODE;
}

/** The stored position when both coordinates are finite numbers, else the place the next load gives it. */
function widgetPosition(position: unknown, index: number): XYPosition {
  if (isRecord(position) && isFiniteNumber(position.x) && isFiniteNumber(position.y)) return { x: position.x, y: position.y };
  return { x: 80 + 32 * index, y: 80 + 24 * index };
}

/** A label shown as text: text stays, finite numbers become text, anything else gives the fallback. */
function textLabel(value: unknown, fallback: string): string {
  return textOrNumberOf(value) ?? fallback;
}

/** The node data the cards and the detail view read, each field of its own kind or absent. */
export interface WidgetNodeData {
  label: string;
  platform?: string;
  risk?: string;
  signals?: number;
  isPrimary?: boolean;
  isNew?: boolean;
  link?: string;
  keywords?: string[];
  count?: number;
  migration?: boolean;
  chatTitle?: string;
  fullText?: string;
  snippet?: string;
  signalTags?: string[];
  [key: string]: unknown;
}

const dataReaders: [keyof WidgetNodeData, (v: unknown) => unknown][] = [
  ["platform", textOf],
  ["risk", textOf],
  ["signals", numberOf],
  ["isPrimary", flagOf],
  ["isNew", flagOf],
  ["link", textOf],
  ["keywords", textsOf],
  ["count", numberOf],
  ["migration", flagOf],
  ["chatTitle", textOf],
  ["fullText", textOf],
  ["snippet", textOf],
  ["signalTags", textsOf],
];

function widgetNodeData(data: unknown, id: string): WidgetNodeData {
  const record = isRecord(data) ? data : {};
  const out: WidgetNodeData = { label: textLabel(has(record, "label") ? record.label : undefined, id) };
  for (const [key, read] of dataReaders) {
    if (!has(record, key as string)) continue;
    const value = read(record[key as string]);
    if (value !== undefined) out[key] = value;
  }
  return out;
}

// The data built for each stored data record: a node rebuilt only because the widget measured or
// moved it keeps the same data object, so its card is not drawn again.
const builtData = new WeakMap<object, { id: string; data: WidgetNodeData }>();

/** `widgetNodeData`, the same object again for the same record and id (records are never changed in place). */
export function stableNodeData(data: unknown, id: string): WidgetNodeData {
  if (!isRecord(data)) return widgetNodeData(data, id);
  const hit = builtData.get(data);
  if (hit && hit.id === id) return hit.data;
  const built = widgetNodeData(data, id);
  builtData.set(data, { id, data: built });
  return built;
}

export interface WidgetNode {
  id: string;
  type: string;
  position: XYPosition;
  data: WidgetNodeData;
  selected: boolean;
  measured?: { width: number; height: number };
}

/**
 * The widget node of a stored node, or null when it has no usable id. The measured size is passed
 * back so that a rebuilt node is not measured (and its case saved) again.
 */
export function toWidgetNode(
  node: unknown,
  index: number,
  selectedNodeId: string | null,
  types: readonly string[] = nodeTypes,
): WidgetNode | null {
  if (!isRecord(node) || typeof node.id !== "string" || node.id === "") return null;
  const out: WidgetNode = {
    id: node.id,
    type: widgetNodeType(node.type, types),
    position: widgetPosition(node.position, index),
    data: stableNodeData(node.data, node.id),
    selected: node.id === selectedNodeId,
  };
  const measured = node.measured;
  if (isRecord(measured) && isFiniteNumber(measured.width) && isFiniteNumber(measured.height)) {
    out.measured = { width: measured.width, height: measured.height };
  }
  return out;
}

export { safeEdgeStyle, type EdgeLineStyle } from "../graph";

export interface WidgetEdgeData {
  relationType?: string;
  [key: string]: unknown;
}

export interface WidgetEdge {
  id: string;
  source: string;
  target: string;
  type: "signal";
  animated: boolean;
  selected: boolean;
  label?: string;
  /** The name a screen reader gives the edge (the widget's own names it by node ids). */
  ariaLabel?: string;
  /** Attributes on the edge's element: its role description in the display language. */
  domAttributes?: { "aria-roledescription": string };
  data: WidgetEdgeData;
  style?: EdgeLineStyle;
}

/** The ids of the nodes drawn. */
export type DrawnIds = { has(id: string): boolean };

/**
 * The widget edge of a stored edge, or null when it names a node that is not drawn. Handle ids are
 * left out: each card has one source and one target handle, so an edge drawn in either style
 * shows in both.
 */
export function toWidgetEdge(edge: unknown, nodeIds: DrawnIds): WidgetEdge | null {
  if (!isRecord(edge) || typeof edge.id !== "string" || edge.id === "") return null;
  const { source, target } = edge;
  if (typeof source !== "string" || typeof target !== "string") return null;
  if (!nodeIds.has(source) || !nodeIds.has(target)) return null;
  const data = isRecord(edge.data) ? edge.data : {};
  const relationType = typeof data.relationType === "string" ? data.relationType : undefined;
  const out: WidgetEdge = {
    id: edge.id,
    source,
    target,
    type: "signal",
    animated: edge.animated === true,
    selected: edge.selected === true,
    data: relationType === undefined ? {} : { relationType },
  };
  const label = textLabel(edge.label, "");
  if (label !== "") out.label = label;
  const style = safeEdgeStyle(edge.style);
  if (style) out.style = style;
  return out;
}

/** How a graph style draws one stored node and one stored edge; null leaves the record out. */
export interface WidgetGraphStyle<N extends { id: string }> {
  node(record: unknown, index: number, selected: boolean): N | null;
  edge(record: unknown, shownIds: DrawnIds): WidgetEdge | null;
}

/** The review desk draws every stored node as its kind's card, and edges as they are stored. */
export const reviewDeskStyle: WidgetGraphStyle<WidgetNode> = {
  node: (record, index, selected) => toWidgetNode(record, index, selected ? ((record as { id: string }).id ?? null) : null),
  edge: toWidgetEdge,
};

/** The line of a signal edge: its kind's stroke and dashes unless the edge's own style says otherwise. */
export function resolveEdgeStroke(
  relationType: string | undefined,
  style: EdgeLineStyle | undefined,
  selected: boolean,
): { stroke: string; strokeDasharray: string; width: number; base: RelationStyle } {
  const base = relationStyle(relationType ?? "observed") ?? relationStyle("observed")!;
  const stroke = typeof style?.stroke === "string" ? style.stroke : base.stroke;
  const dash = style?.strokeDasharray;
  return {
    stroke,
    strokeDasharray: typeof dash === "string" || typeof dash === "number" ? String(dash) : base.strokeDasharray,
    width: selected ? 2.5 : 1.75,
    base,
  };
}

export function edgeCurvature(animated: boolean, relationType: string | undefined): number {
  return animated || relationType === "correlated" ? 0.45 : 0.32;
}

/** A bezier leaving S downwards and entering T from above, with its middle point for the label. */
export function signalEdgePath(
  sx: number,
  sy: number,
  tx: number,
  ty: number,
  curvature: number,
): { path: string; labelX: number; labelY: number; offset: number } {
  const d = ty - sy;
  const offset = d >= 0 ? 0.5 * d : curvature * 25 * Math.sqrt(-d);
  const c1y = sy + offset;
  const c2y = ty - offset;
  return {
    path: `M${sx},${sy} C${sx},${c1y} ${tx},${c2y} ${tx},${ty}`,
    labelX: 0.125 * sx + 0.375 * sx + 0.375 * tx + 0.125 * tx,
    labelY: 0.125 * sy + 0.375 * c1y + 0.375 * c2y + 0.125 * ty,
    offset,
  };
}

export type { CanvasNode, SignalEdge };

/**
 * Maps lists of stored records through `build`, reusing the previous result for a record that is
 * the same object with the same inputs, so that the widget redraws only what changed. With `keep`,
 * a result built afresh gives way to the previous result of the same id when `keep` finds them
 * the same drawing.
 */
export function cachedMapper<R, K>(
  build: (record: unknown, key: K) => R | null,
  sameKey: (a: K, b: K) => boolean,
  keep?: (previous: R, next: R) => boolean,
) {
  let cache = new WeakMap<object, { key: K; out: R | null }>();
  let byId = new Map<string, R>();
  return {
    map(records: readonly unknown[], keyOf: (record: unknown, index: number) => K): (R | null)[] {
      const next = new WeakMap<object, { key: K; out: R | null }>();
      const nextById = new Map<string, R>();
      const out = records.map((record, index) => {
        const key = keyOf(record, index);
        if (typeof record !== "object" || record === null) return build(record, key);
        const hit = cache.get(record);
        let value = hit && sameKey(hit.key, key) ? hit.out : build(record, key);
        const id = (value as { id?: unknown } | null)?.id;
        if (keep && value !== null && typeof id === "string") {
          const built: R = value;
          const previous = byId.get(id);
          const kept = previous !== undefined && previous !== built && keep(previous, built) ? previous : built;
          nextById.set(id, kept);
          value = kept;
        }
        next.set(record, { key, out: value });
        return value;
      });
      cache = next;
      byId = nextById;
      return out;
    },
    /** The result last handed out for an id (kept results only). */
    held(id: string): R | undefined {
      return byId.get(id);
    },
  };
}

/**
 * Whether a rebuilt widget node draws as the one the widget holds, but for a measured size. Sizes
 * come only from the widget, which already holds the size it reported: it then keeps its node, and
 * a large case is not walked again just because its nodes were measured on opening (or measured at
 * other sizes than the ones stored, as after a change of style).
 */
export function sameDrawnNode(previous: object, next: object): boolean {
  const a = previous as Record<string, unknown>;
  const b = next as Record<string, unknown>;
  for (const key of Object.keys(a)) if (key !== "measured" && !has(b, key)) return false;
  for (const key of Object.keys(b)) {
    if (key === "measured" || key === "position") continue;
    if (!has(a, key) || a[key] !== b[key]) return false;
  }
  const pa = a.position as XYPosition | undefined;
  const pb = b.position as XYPosition | undefined;
  return pa?.x === pb?.x && pa?.y === pb?.y;
}

/**
 * Gives each node a mapper holds the size the widget measured for it, as the widget reports it. The
 * minimap draws a node only from the size on the node object, and a kept node (or a provisional
 * one, whose size never reaches the case) would otherwise have none or a stale one.
 */
export function takeMeasuredSizes(held: (id: string) => { measured?: unknown } | undefined, changes: readonly NodeChange[]): void {
  for (const change of changes) {
    if (change.type !== "dimensions" || change.dimensions === undefined) continue;
    const node = held(change.id);
    if (node !== undefined) node.measured = { width: change.dimensions.width, height: change.dimensions.height };
  }
}

/** From this many drawn edges on, edges are drawn still and without the blurred glow. */
export const LARGE_GRAPH_EDGES = 300;
