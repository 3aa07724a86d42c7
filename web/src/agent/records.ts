// Records that come from the agent are read through an allow-list: whatever shape a reply has,
// what reaches the case is plain data the views can draw and never markup, script or a CSS url.
import { edgeStyleValue, type CanvasNode, type NodeType, type SignalEdge } from "../graph";
import { newId, nowIso, type IntelHit } from "../session";

const KNOWN_NODE_TYPES: Record<NodeType, true> = { account: true, keyword: true, platform: true, telegram: true };

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const own = (record: object, key: string) => Object.prototype.hasOwnProperty.call(record, key);

/** A text field: texts as they are, finite numbers as text, anything else absent. */
export function textOf(value: unknown): string | undefined {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return undefined;
}

export function finiteOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** A node type the canvas knows, looked up by own key only; anything else draws as an account. */
export function knownNodeType(value: unknown): NodeType {
  return typeof value === "string" && own(KNOWN_NODE_TYPES, value) ? (value as NodeType) : "account";
}

/** A stroke or dash pattern as text, when it has the shape an edge's line allows. */
const safeStyleValue = (key: "stroke" | "strokeDasharray", value: unknown): string | undefined =>
  typeof value === "string" && edgeStyleValue(key, value) !== undefined ? value : undefined;

/** Plain values of a data record: texts, finite numbers, booleans, null and lists of texts. */
function plainData(raw: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!isRecord(raw)) return out;
  for (const [key, value] of Object.entries(raw)) {
    if (key === "__proto__") continue;
    if (typeof value === "string" || typeof value === "boolean" || value === null) out[key] = value;
    else if (typeof value === "number" && Number.isFinite(value)) out[key] = value;
    else if (Array.isArray(value)) out[key] = value.map(textOf).filter((v): v is string => v !== undefined);
  }
  return out;
}

/** One node of a reply, or null when it has no usable id. */
export function readAgentNode(raw: unknown, index = 0): CanvasNode | null {
  if (!isRecord(raw)) return null;
  const id = textOf(raw.id);
  if (id === undefined || id === "") return null;
  const position = isRecord(raw.position) ? raw.position : {};
  const data = plainData(raw.data);
  data.label = textOf(data.label) ?? id;
  return {
    id,
    type: knownNodeType(raw.type),
    position: { x: finiteOr(position.x, 80 + 32 * index), y: finiteOr(position.y, 80 + 24 * index) },
    data,
  };
}

/** One edge of a reply, or null without an id, a source and a target. */
export function readAgentEdge(raw: unknown): SignalEdge | null {
  if (!isRecord(raw)) return null;
  const id = textOf(raw.id);
  const source = textOf(raw.source);
  const target = textOf(raw.target);
  if (!id || !source || !target) return null;
  const edge: SignalEdge = { id, source, target, type: "signal", animated: raw.animated === true };
  const label = textOf(raw.label);
  if (label !== undefined) edge.label = label;
  if (isRecord(raw.data)) {
    const data: SignalEdge["data"] = {};
    const relationType = textOf(raw.data.relationType);
    const edgeKind = textOf(raw.data.edgeKind);
    if (relationType !== undefined) data.relationType = relationType;
    if (edgeKind !== undefined) data.edgeKind = edgeKind;
    edge.data = data;
  }
  if (isRecord(raw.style)) {
    const style: NonNullable<SignalEdge["style"]> = {};
    const stroke = safeStyleValue("stroke", raw.style.stroke);
    const dash = safeStyleValue("strokeDasharray", raw.style.strokeDasharray);
    if (stroke !== undefined) style.stroke = stroke;
    if (dash !== undefined) style.strokeDasharray = dash;
    edge.style = style;
  }
  return edge;
}

/** One intelligence hit of a reply, its fields as texts; null when it is not an object. */
export function readIntelHit(raw: unknown): IntelHit | null {
  if (!isRecord(raw)) return null;
  return {
    id: textOf(raw.id) || newId(),
    source: textOf(raw.source) ?? "",
    platform: textOf(raw.platform) ?? "",
    snippet: textOf(raw.snippet) ?? "",
    timestamp: textOf(raw.timestamp) ?? nowIso(),
    confidence: textOf(raw.confidence) ?? "medium",
  };
}

/** The usable entries of a list, each id once (the first wins). */
export function readUnique<T extends { id: string }>(list: unknown[], read: (raw: unknown, i: number) => T | null): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  list.forEach((raw, i) => {
    const item = read(raw, i);
    if (item && !seen.has(item.id)) {
      seen.add(item.id);
      out.push(item);
    }
  });
  return out;
}

/** Raised when a reply lacks a list its kind requires; its message is what the case's log shows. */
export class UnusableReplyError extends Error {}

export function requireList(reply: unknown, key: string): unknown[] {
  const list = isRecord(reply) ? reply[key] : undefined;
  if (!Array.isArray(list)) throw new UnusableReplyError(`Hermes reply has no ${key} list.`);
  return list;
}
