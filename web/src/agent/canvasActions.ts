// Graph operations the agent proposes in a chat reply: applying one to a case's lists, and
// turning a list of them into operations that wait for the analyst's review.
import type { CanvasNode, RiskLevel, SignalEdge } from "../graph";
import { newId, nowIso, TEXT_LIMITS, type AgentPresence, type IntelHit, type PendingCanvasOp } from "../session";
import { translate, type Language, type TextKey } from "../i18n";
import { isRecord, textOrNumberOf } from "../native/untrusted";
import { boundedText, finiteOr, knownNodeType } from "./records";

/** One proposed operation as it arrives: any object with an `op`; its other fields are read by `op`. */
type CanvasAction = Record<string, unknown>;

export interface CanvasLists {
  nodes: CanvasNode[];
  edges: SignalEdge[];
  intelHits: IntelHit[];
  agentPresences: AgentPresence[];
}

const CANVAS_OPS = [
  "place_node",
  "connect",
  "disconnect",
  "remove_node",
  "remove_edge",
  "intel_hit",
  "agent_attach",
] as const;

const RISKS: Record<RiskLevel, true> = { low: true, medium: true, high: true };
const riskOf = (value: unknown): RiskLevel =>
  typeof value === "string" && Object.prototype.hasOwnProperty.call(RISKS, value) ? (value as RiskLevel) : "medium";

const shortId = (prefix: string) => `${prefix}-${newId().slice(0, 8)}`;

/** The operation name of an action, or null for anything that is not an action object. */
function opOf(action: unknown): string | null {
  return isRecord(action) && typeof action.op === "string" ? action.op : null;
}

/** A name-like field of an action (label, ids, platform), bounded. */
const labelOf = (value: unknown, language: string) => boundedText(value, TEXT_LIMITS.label, language);

function nodeData(action: CanvasAction, id: string, platformFallback: string, language: string) {
  const data: Record<string, unknown> = {
    label: labelOf(action.label, language) ?? id,
    platform: labelOf(action.platform, language) ?? platformFallback,
    risk: riskOf(action.risk),
    signals: 0,
  };
  const link = labelOf(action.link, language);
  if (link !== undefined) data.link = link;
  return data;
}

/** The four lists after one action; anything malformed or unknown leaves them as they are. */
export function applyCanvasAction(action: unknown, lists: CanvasLists, language = "en"): CanvasLists {
  const op = opOf(action);
  if (op === null) return lists;
  const a = action as CanvasAction;
  const { nodes, edges, intelHits, agentPresences } = lists;
  switch (op) {
    case "place_node": {
      const id = textOrNumberOf(a.id) || shortId("node");
      if (nodes.some((n) => n.id === id)) return lists;
      const node: CanvasNode = {
        id,
        type: knownNodeType(a.nodeType),
        position: { x: finiteOr(a.x, 140), y: finiteOr(a.y, 120) },
        data: nodeData(a, id, "telegram", language),
      };
      return { ...lists, nodes: [...nodes, node] };
    }
    case "connect": {
      const source = textOrNumberOf(a.from);
      const target = textOrNumberOf(a.to);
      if (!source || !target) return lists;
      const edge: SignalEdge = { id: shortId("edge"), source, target, type: "signal" };
      const label = labelOf(a.label, language);
      if (label !== undefined) edge.label = label;
      return { ...lists, edges: [...edges, edge] };
    }
    case "disconnect": {
      const edgeId = textOrNumberOf(a.edgeId);
      const from = textOrNumberOf(a.from);
      const to = textOrNumberOf(a.to);
      const removes = (e: SignalEdge) =>
        (edgeId !== undefined && e.id === edgeId) || (from !== undefined && to !== undefined && e.source === from && e.target === to);
      return { ...lists, edges: edges.filter((e) => !removes(e)) };
    }
    case "remove_node": {
      const nodeId = textOrNumberOf(a.nodeId);
      if (nodeId === undefined) return lists;
      return {
        ...lists,
        nodes: nodes.filter((n) => n.id !== nodeId),
        edges: edges.filter((e) => e.source !== nodeId && e.target !== nodeId),
      };
    }
    case "remove_edge": {
      const edgeId = textOrNumberOf(a.edgeId);
      if (edgeId === undefined) return lists;
      return { ...lists, edges: edges.filter((e) => e.id !== edgeId) };
    }
    case "intel_hit": {
      const hit: IntelHit = {
        id: newId(),
        source: labelOf(a.source, language) ?? "",
        platform: labelOf(a.platform, language) ?? "telegram",
        snippet: boundedText(a.snippet, TEXT_LIMITS.message, language) ?? "",
        timestamp: nowIso(),
        confidence: labelOf(a.confidence, language) ?? "medium",
      };
      return { ...lists, intelHits: [...intelHits, hit] };
    }
    case "agent_attach": {
      const nodeId = textOrNumberOf(a.nodeId);
      if (nodeId === undefined) return lists;
      const presence: AgentPresence = {
        id: newId(),
        agent: labelOf(a.agent, language) ?? "hermes",
        status: "complete",
        stage: labelOf(a.stage, language) ?? "Monitoring",
        detail: boundedText(a.detail, TEXT_LIMITS.message, language) ?? "Agent attached to node",
        position: { x: 0, y: 0 },
        relatedNodeIds: [nodeId],
        startedAt: nowIso(),
      };
      return { ...lists, agentPresences: [...agentPresences, presence] };
    }
    default:
      return lists;
  }
}

/** The actions applied one after another. */
export function applyCanvasActions(actions: readonly unknown[], lists: CanvasLists, language = "en"): CanvasLists {
  return actions.reduce<CanvasLists>((acc, action) => applyCanvasAction(action, acc, language), lists);
}

const randomBelow = (n: number) => Math.floor(Math.random() * n);

/** One pending operation per `place_node` and `connect` action, in order; the others have no review form. */
export function buildPendingCanvasOps(actions: readonly unknown[], agentId: string, language = "en"): PendingCanvasOp[] {
  const ops: PendingCanvasOp[] = [];
  for (const action of actions) {
    const op = opOf(action);
    const a = action as CanvasAction;
    if (op === "place_node") {
      const id = textOrNumberOf(a.id) || shortId("node");
      const nodeType = knownNodeType(a.nodeType);
      const node: CanvasNode = {
        id,
        type: nodeType,
        position: { x: finiteOr(a.x, 120 + randomBelow(200)), y: finiteOr(a.y, 80 + randomBelow(180)) },
        data: nodeData(a, id, nodeType, language),
      };
      const label = labelOf(a.label, language) ?? id;
      ops.push({ id: newId(), type: "place_node", label: `Place ${label}`, reason: label, agentId, node, status: "pending" });
    } else if (op === "connect") {
      const source = textOrNumberOf(a.from);
      const target = textOrNumberOf(a.to);
      if (!source || !target) continue;
      const label = labelOf(a.label, language);
      const edge: SignalEdge = {
        id: shortId("edge"),
        source,
        target,
        type: "signal",
        data: { edgeKind: labelOf(a.edgeType, language) ?? "correlated" },
      };
      if (label !== undefined) edge.label = label;
      ops.push({
        id: newId(),
        type: "connect",
        label: `Connect ${source} → ${target}`,
        reason: label ?? "Agent proposed link",
        agentId,
        edge,
        status: "pending",
      });
    }
  }
  return ops;
}

/** The operation names of the actions that make no pending operation (no review form, or malformed). */
export function unreviewableOps(actions: readonly unknown[]): string[] {
  return actions.filter((a) => buildPendingCanvasOps([a], "").length === 0).map((a) => opOf(a) ?? "?");
}

const CHANGE_KINDS: Record<(typeof CANVAS_OPS)[number], TextKey> = {
  place_node: "chat.changeKinds.placeNode",
  connect: "chat.changeKinds.connect",
  disconnect: "chat.changeKinds.disconnect",
  remove_node: "chat.changeKinds.removeNode",
  remove_edge: "chat.changeKinds.removeEdge",
  intel_hit: "chat.changeKinds.intelHit",
  agent_attach: "chat.changeKinds.agentAttach",
};

/** The analyst's words for the kinds of these operations, each named once, in first-seen order.
 *  An operation the desk does not know reads as an unrecognized change, never as the agent's own name. */
export function changeKindNames(language: Language, ops: readonly string[]): string[] {
  const names = ops.map((op) =>
    translate(language, Object.prototype.hasOwnProperty.call(CHANGE_KINDS, op) ? CHANGE_KINDS[op as keyof typeof CHANGE_KINDS] : "chat.changeKinds.unknown"),
  );
  return [...new Set(names)];
}
