// Records that come from the agent are read through an allow-list: whatever shape a reply has,
// what reaches the case is plain data the views can draw and never markup, script or a CSS url.
import { translate } from "../i18n";
import { edgeStyleValue, isNodeType, saneCoordinate, type CanvasNode, type NodeType, type SignalEdge } from "../graph";
import { boundText, newId, nowIso, TEXT_LIMITS, type IntelHit } from "../session";
import type { EscalationTimelineEntry, RiskReview } from "../session/review";
import { isFiniteNumber, isRecord, textOrNumberOf } from "../native/untrusted";

/** A coordinate: a finite number held within the canvas bound, else the fallback. */
export function finiteOr(value: unknown, fallback: number): number {
  return saneCoordinate(value, fallback);
}

/** A text field cut to a bound, with a note where it was cut; anything but a text or number is absent. */
export function boundedText(value: unknown, limit: number, language: string): string | undefined {
  const text = textOrNumberOf(value);
  return text === undefined ? undefined : boundText(text, limit, language);
}

/** Entries kept of any list inside a record the page keeps from the agent or the bridge. */
const INNER_LIST_LIMIT = 1_000;

/** The texts of a list, each bounded, at most the inner list bound of them. */
export function textList(value: unknown, limit: number, language: string): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const item of value) {
    if (out.length >= INNER_LIST_LIMIT) break;
    const text = boundedText(item, limit, language);
    if (text !== undefined) out.push(text);
  }
  return out;
}

/** A node type the canvas knows, looked up by own key only; anything else draws as an account. */
export function knownNodeType(value: unknown): NodeType {
  return isNodeType(value) ? value : "account";
}

/** A stroke or dash pattern as text, when it has the shape an edge's line allows. */
const safeStyleValue = (key: "stroke" | "strokeDasharray", value: unknown): string | undefined =>
  typeof value === "string" && edgeStyleValue(key, value) !== undefined ? value : undefined;

/** Keys a node's data record keeps at most. */
const DATA_KEY_LIMIT = 64;

/**
 * Plain values of a data record: texts (bounded), finite numbers, booleans, null and lists of
 * texts. Nothing nests deeper than a list of texts.
 */
function plainData(raw: unknown, language: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!isRecord(raw)) return out;
  let kept = 0;
  for (const [key, value] of Object.entries(raw)) {
    if (key === "__proto__" || key.length > TEXT_LIMITS.label) continue;
    if (kept >= DATA_KEY_LIMIT) break;
    if (typeof value === "string") out[key] = boundText(value, TEXT_LIMITS.message, language);
    else if (typeof value === "boolean" || value === null) out[key] = value;
    else if (isFiniteNumber(value)) out[key] = value;
    else if (Array.isArray(value)) out[key] = textList(value, TEXT_LIMITS.label, language);
    else continue;
    kept += 1;
  }
  return out;
}

/** One node of a reply, or null when it has no usable id. */
export function readAgentNode(raw: unknown, index = 0, language: string = "en"): CanvasNode | null {
  if (!isRecord(raw)) return null;
  const id = textOrNumberOf(raw.id);
  if (id === undefined || id === "") return null;
  const position = isRecord(raw.position) ? raw.position : {};
  const data = plainData(raw.data, language);
  data.label = boundText(textOrNumberOf(data.label) ?? id, TEXT_LIMITS.label, language);
  return {
    id,
    type: knownNodeType(raw.type),
    position: { x: finiteOr(position.x, 80 + 32 * index), y: finiteOr(position.y, 80 + 24 * index) },
    data,
  };
}

/** One edge of a reply, or null without an id, a source and a target. */
export function readAgentEdge(raw: unknown, _index = 0, language: string = "en"): SignalEdge | null {
  if (!isRecord(raw)) return null;
  const id = textOrNumberOf(raw.id);
  const source = textOrNumberOf(raw.source);
  const target = textOrNumberOf(raw.target);
  if (!id || !source || !target) return null;
  const edge: SignalEdge = { id, source, target, type: "signal", animated: raw.animated === true };
  const label = boundedText(raw.label, TEXT_LIMITS.label, language);
  if (label !== undefined) edge.label = label;
  if (isRecord(raw.data)) {
    const data: SignalEdge["data"] = {};
    const relationType = boundedText(raw.data.relationType, TEXT_LIMITS.label, language);
    const edgeKind = boundedText(raw.data.edgeKind, TEXT_LIMITS.label, language);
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

/** One intelligence hit of a reply, its fields as bounded texts; null when it is not an object. */
export function readIntelHit(raw: unknown, _index = 0, language: string = "en"): IntelHit | null {
  if (!isRecord(raw)) return null;
  const label = (value: unknown) => boundedText(value, TEXT_LIMITS.label, language);
  return {
    id: label(raw.id) || newId(),
    source: label(raw.source) ?? "",
    platform: label(raw.platform) ?? "",
    snippet: boundedText(raw.snippet, TEXT_LIMITS.message, language) ?? "",
    timestamp: label(raw.timestamp) ?? nowIso(),
    confidence: label(raw.confidence) ?? "medium",
  };
}

/** Levels a free-form value inside a kept record may nest: far under the store's 128. */
const PLAIN_DEPTH_LIMIT = 8;

/**
 * A free-form value of a kept record as plain JSON data: texts bounded, finite numbers, booleans,
 * null, lists and records of them, lists and records cut to the inner list bound, and nothing
 * deeper than the depth bound (what lies beyond is dropped).
 */
function plainValue(value: unknown, language: string, depth = PLAIN_DEPTH_LIMIT): unknown {
  if (typeof value === "string") return boundText(value, TEXT_LIMITS.message, language);
  if (typeof value === "boolean" || value === null) return value;
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (depth <= 0) return undefined;
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    for (const item of value.slice(0, INNER_LIST_LIMIT)) {
      const plain = plainValue(item, language, depth - 1);
      if (plain !== undefined) out.push(plain);
    }
    return out;
  }
  if (isRecord(value)) {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value).slice(0, INNER_LIST_LIMIT)) {
      if (key === "__proto__" || key.length > TEXT_LIMITS.label) continue;
      const plain = plainValue(item, language, depth - 1);
      if (plain !== undefined) out[key] = plain;
    }
    return out;
  }
  return undefined;
}

function readTimelineEntry(raw: unknown, language: string): EscalationTimelineEntry | null {
  if (!isRecord(raw)) return null;
  return {
    time: boundedText(raw.time, TEXT_LIMITS.label, language) ?? "",
    label: boundedText(raw.label, TEXT_LIMITS.label, language) ?? "",
    detail: boundedText(raw.detail, TEXT_LIMITS.message, language) ?? "",
  };
}

/**
 * An agent's risk review through the allow-list of its fields; null when it is not an object.
 * Unknown keys are dropped, and nothing in it nests deeper than the plain-value bound.
 */
export function readRiskReview(raw: unknown, language: string = "en"): RiskReview | null {
  if (!isRecord(raw)) return null;
  const timeline = Array.isArray(raw.escalationTimeline) ? raw.escalationTimeline.slice(0, INNER_LIST_LIMIT) : [];
  const notes = Array.isArray(raw.offPlatformNotes) ? raw.offPlatformNotes.slice(0, INNER_LIST_LIMIT) : [];
  return {
    score: isFiniteNumber(raw.score) ? raw.score : 0,
    confidence: boundedText(raw.confidence, TEXT_LIMITS.label, language) ?? "",
    groomingIndicators: textList(raw.groomingIndicators, TEXT_LIMITS.label, language),
    escalationTimeline: timeline
      .map((entry) => readTimelineEntry(entry, language))
      .filter((e): e is EscalationTimelineEntry => e !== null),
    offPlatformNotes: notes
      .map((note) => plainValue(note, language, PLAIN_DEPTH_LIMIT - 1))
      .filter((note) => note !== undefined),
    languagesDetected: textList(raw.languagesDetected, TEXT_LIMITS.label, language),
    summary: boundedText(raw.summary, TEXT_LIMITS.message, language) ?? "",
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
class UnusableReplyError extends Error {}

export function requireList(reply: unknown, key: string): unknown[] {
  const list = isRecord(reply) ? reply[key] : undefined;
  if (!Array.isArray(list)) throw new UnusableReplyError(`Hermes reply has no ${key} list.`);
  return list;
}

/**
 * Entries a reply list may hold: nodes, edges, hits, proposed graph changes. No real scan comes
 * near it; far larger replies would freeze the desk and bloat every later save.
 */
export const REPLY_LIST_LIMIT = 3_000;

type ReplyListKind = "nodes" | "edges" | "intel" | "actions";

/** Throws the refusal, in the given language, when a reply list is longer than the desk takes. */
export function refuseOversized(list: readonly unknown[], kind: ReplyListKind, language: string): void {
  if (list.length <= REPLY_LIST_LIMIT) return;
  throw new UnusableReplyError(
    translate(language, "limits.replyTooLarge", {
      count: String(list.length),
      list: translate(language, `limits.lists.${kind}`),
      limit: String(REPLY_LIST_LIMIT),
    }),
  );
}
