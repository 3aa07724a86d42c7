import type { CanvasNode, XYPosition } from "./records";

function coordinate(value: unknown): number {
  return typeof value === "number" ? value : 0;
}

function atOrigin(node: Pick<CanvasNode, "position">): boolean {
  const position = node.position as Partial<XYPosition> | undefined | null;
  return coordinate(position?.x) === 0 && coordinate(position?.y) === 0;
}

/** The node's own place, or grid slot i of four columns when it sits at the origin. */
export function gridSlotPosition(node: Pick<CanvasNode, "position">, index: number): XYPosition {
  if (!atOrigin(node)) return node.position;
  return { x: 100 + 180 * (index % 4), y: 90 + 130 * Math.floor(index / 4) };
}

/** True for two or more nodes that all sit at (0, 0). */
export function allAtOrigin(nodes: readonly Pick<CanvasNode, "position">[]): boolean {
  return nodes.length > 1 && nodes.every(atOrigin);
}

export function gridLayout<N extends CanvasNode>(nodes: readonly N[]): N[] {
  return nodes.map((node, index) => ({ ...node, position: gridSlotPosition(node, index) }));
}

/**
 * Positions are kept within this many canvas units of the origin: a stored or proposed place far
 * beyond it (1e308) would be drawn out of reach and break the view's fitting and bounds.
 */
export const POSITION_LIMIT = 100_000;

/** A finite coordinate held within the position bound; anything else gives the fallback. */
export function saneCoordinate(value: unknown, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(POSITION_LIMIT, Math.max(-POSITION_LIMIT, value));
}
