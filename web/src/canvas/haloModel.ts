// The halo view's model: which nodes it shows, their orbit view models, and which widget changes
// it hands to the store. Provisional nodes exist only in the drawing and are never stored.
import type { NodeChange } from "@xyflow/react";
import { allAtOrigin, gridSlotPosition, kindColor, type CanvasNode } from "../graph";
import { streamEventToNode, unmappedFlaggedEvents, type InvestigationSession, type StreamEvent } from "../session";
import { isFiniteNumber, isRecord } from "../native/untrusted";
import { stableNodeData, toWidgetEdge, type WidgetGraphStyle, type WidgetNodeData } from "./widgetModel";

const HALO_NODE = "haloEntity";

/** Flagged messages not yet on the graph, newest first as stored; odd stored entries are skipped. */
function flaggedOffGraph(session: Pick<InvestigationSession, "monitorStreams" | "nodes">): StreamEvent[] {
  const stream = session.monitorStreams?.telegram;
  if (!Array.isArray(stream)) return [];
  return unmappedFlaggedEvents(stream.filter(isRecord), new Set(session.nodes.map((n) => n.id)));
}

type HaloSource = "telegram" | "provisional" | "all";

/** The case's telegram nodes; else the provisional nodes of flagged messages; else every node. */
export function haloVisibleNodes(session: Pick<InvestigationSession, "monitorStreams" | "nodes">): {
  nodes: CanvasNode[];
  source: HaloSource;
} {
  const usable = session.nodes.filter((n) => isRecord(n) && typeof n.id === "string" && n.id !== "");
  const telegram = usable.filter((n) => n.type === "telegram");
  if (telegram.length > 0) return { nodes: telegram, source: "telegram" };
  const flagged = flaggedOffGraph(session);
  if (flagged.length > 0) return { nodes: flagged.map((event, n) => streamEventToNode(event, n)), source: "provisional" };
  return { nodes: usable, source: "all" };
}

export interface HaloNodeData extends WidgetNodeData {
  haloType: string;
  haloColor: string;
}

interface HaloWidgetNode {
  id: string;
  type: typeof HALO_NODE;
  position: { x: number; y: number };
  selected: boolean;
  draggable: true;
  data: HaloNodeData;
  measured?: { width: number; height: number };
}

function placeable(node: CanvasNode): Pick<CanvasNode, "position"> {
  const p = node.position as unknown;
  return { position: isRecord(p) && isFiniteNumber(p.x) && isFiniteNumber(p.y) ? { x: p.x, y: p.y } : { x: 0, y: 0 } };
}

// As the review desk's cards: the same stored data and kind give the same data object again.
const haloData = new WeakMap<WidgetNodeData, { haloType: string; data: HaloNodeData }>();

function stableHaloData(node: CanvasNode, haloType: string): HaloNodeData {
  const base = stableNodeData(node.data, node.id);
  const hit = haloData.get(base);
  if (hit && hit.haloType === haloType) return hit.data;
  const data = { ...base, haloType, haloColor: kindColor(haloType) };
  haloData.set(base, { haloType, data });
  return data;
}

function toHaloNode(node: CanvasNode, index: number, selected: boolean): HaloWidgetNode {
  const haloType = typeof node.type === "string" && node.type !== "" ? node.type : "telegram";
  const built: HaloWidgetNode = {
    id: node.id,
    type: HALO_NODE,
    position: gridSlotPosition(placeable(node), index),
    selected,
    draggable: true,
    data: stableHaloData(node, haloType),
  };
  const m = node.measured as unknown;
  if (isRecord(m) && isFiniteNumber(m.width) && isFiniteNumber(m.height)) built.measured = { width: m.width, height: m.height };
  return built;
}

/** The halo draws the nodes `haloVisibleNodes` shows, and the edges whose two ends are shown. */
export const haloStyle: WidgetGraphStyle<HaloWidgetNode> = {
  node: (record, index, selected) => toHaloNode(record as CanvasNode, index, selected),
  edge: (record, shownIds) => {
    const edge = toWidgetEdge(record, shownIds);
    // As normalizeSignalEdges, on the drawing only: correlated edges move.
    return edge !== null && edge.data.relationType === "correlated" ? { ...edge, animated: true } : edge;
  },
};

/** Position, size and removal changes reach the store; the case's selectedNodeId alone marks selection. */
export function haloNodeChanges(changes: readonly NodeChange[]): NodeChange[] {
  return changes.filter((c) => c.type === "position" || c.type === "dimensions" || c.type === "remove");
}

/** Whether the shown nodes ask for the one-time grid layout. */
export function needsHaloLayout(nodes: readonly CanvasNode[]): boolean {
  return nodes.length > 0 && allAtOrigin(nodes.map(placeable));
}

/** The key the fit remembers: the shown ids, comma-joined. */
export function fitKey(nodes: readonly { id: string }[]): string {
  return nodes.map((n) => n.id).join(",");
}
