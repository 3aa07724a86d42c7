// Turning agent replies into case changes, and the correlation the page does on its own for
// Telegram nodes.
import { relationStyle, type CanvasNode, type SignalEdge } from "../graph";
import {
  boundText,
  INTEL_HIT_LIMIT,
  newId,
  nowIso,
  TEXT_LIMITS,
  type AgentPresence,
  type IntelHit,
  type InvestigationSession,
} from "../session";
import { isRecord, textOrNumberOf, textsOf } from "../native/untrusted";
import {
  readAgentEdge,
  readAgentNode,
  readIntelHit,
  readRiskReview,
  readUnique,
  refuseOversized,
  requireList,
} from "./records";

interface CorrelateResult {
  edges: SignalEdge[];
  hits: IntelHit[];
}

/**
 * The case with a scan reply merged: the reply's graph and intelligence replace the case's.
 * Throws on an unusable reply, and on one whose lists are longer than the desk takes.
 */
export function mergeScanResult<S extends InvestigationSession>(session: S, reply: unknown, language = "en"): S {
  const rawNodes = requireList(reply, "nodes");
  const rawEdges = requireList(reply, "edges");
  const r = reply as Record<string, unknown>;
  const rawIntel = Array.isArray(r.intel) ? r.intel : [];
  refuseOversized(rawNodes, "nodes", language);
  refuseOversized(rawEdges, "edges", language);
  refuseOversized(rawIntel, "intel", language);
  const nodes = readUnique(rawNodes, (raw, i) => readAgentNode(raw, i, language));
  const edges = readUnique(rawEdges, (raw, i) => readAgentEdge(raw, i, language)).map((e) => ({
    ...e,
    type: "signal",
    animated: true,
  }));
  const intelHits = readUnique(rawIntel, (raw, i) => readIntelHit(raw, i, language));
  const name = (value: unknown) => {
    const text = textOrNumberOf(value);
    return text === undefined ? undefined : boundText(text, TEXT_LIMITS.label, language);
  };

  let agentPresences = session.agentPresences;
  const firstId = nodes[0]?.id;
  const named = agentPresences.some((p) => Array.isArray(p.relatedNodeIds) && p.relatedNodeIds.includes(firstId!));
  if (firstId !== undefined && !named) {
    const presence: AgentPresence = {
      id: `hermes-scan-${session.id}`,
      agent: "hermes",
      status: "complete",
      stage: "Scan complete",
      detail: "Hermes mapped accounts, platforms, and keyword clusters from the scan target.",
      relatedNodeIds: [firstId],
      position: { x: 0, y: 0 },
      startedAt: nowIso(),
      recommendations: ["Select a node and run correlate", "Export brief for institutional review"],
    };
    agentPresences = [...agentPresences, presence];
  }

  return {
    ...session,
    nodes,
    edges,
    intelHits,
    riskReview: readRiskReview(r.riskReview, language),
    briefData: null,
    // A reply without names keeps the case's own: its header must not go blank.
    workspaceName: name(r.workspaceName) ?? session.workspaceName,
    caseName: name(r.caseName) ?? session.caseName,
    scanLoaded: true,
    correlated: false,
    intelStripOpen: true,
    activeTool: "scan",
    agentSource: "hermes",
    agentPresences,
    updatedAt: nowIso(),
  };
}

/**
 * The nodes and edges of a correlate reply, each not already on the graph. Throws on an unusable
 * reply, and on one whose lists are longer than the desk takes.
 */
export function mergeCorrelateResult<S extends InvestigationSession>(session: S, reply: unknown, language = "en"): S {
  const rawNodes = requireList(reply, "correlateNodes");
  const rawEdges = requireList(reply, "correlateEdges");
  refuseOversized(rawNodes, "nodes", language);
  refuseOversized(rawEdges, "edges", language);
  const nodeIds = new Set(session.nodes.map((n) => n.id));
  const edgeIds = new Set(session.edges.map((e) => e.id));
  const nodes = readUnique(rawNodes, (raw, i) => readAgentNode(raw, i, language)).filter((n) => !nodeIds.has(n.id));
  const edges = readUnique(rawEdges, (raw, i) => readAgentEdge(raw, i, language))
    .filter((e) => !edgeIds.has(e.id))
    .map((e) => ({ ...e, type: "signal", animated: true }));
  return { ...session, nodes: [...session.nodes, ...nodes], edges: [...session.edges, ...edges] };
}

const tagsOf = (data: Record<string, unknown>): string[] => textsOf(data.signalTags) ?? [];

const presentText = (value: unknown): string | undefined => {
  const text = textOrNumberOf(value);
  return text === undefined || text === "" ? undefined : text;
};

/** New edges and hits between the selected node and every node that shares its sender, chat or tags. */
export function correlateLocally(session: InvestigationSession, selectedId: string): CorrelateResult {
  const selected = session.nodes.find((n) => n.id === selectedId);
  if (!selected) return { edges: [], hits: [] };
  const s = isRecord(selected.data) ? selected.data : {};
  const sTags = tagsOf(s);
  const joined = (other: string) =>
    session.edges.some(
      (e) => (e.source === selectedId && e.target === other) || (e.source === other && e.target === selectedId),
    );
  const edges: SignalEdge[] = [];
  const hits: IntelHit[] = [];
  for (const other of session.nodes as CanvasNode[]) {
    if (other.id === selectedId) continue;
    const o = isRecord(other.data) ? other.data : {};
    const reasons: string[] = [];
    const sender = presentText(s.senderId);
    if (sender !== undefined && sender === presentText(o.senderId)) reasons.push("same sender");
    const chat = presentText(s.chatId);
    if (chat !== undefined && chat === presentText(o.chatId)) reasons.push("same chat");
    const oTags = new Set(tagsOf(o));
    const shared = sTags.filter((t, i) => oTags.has(t) && sTags.indexOf(t) === i);
    if (shared.length > 0) reasons.push(`signals: ${shared.slice(0, 2).join(", ")}`);
    if (reasons.length === 0 || joined(other.id)) continue;
    const relation = reasons[0].startsWith("signals: ") ? "correlated" : "observed";
    const style = relationStyle(relation)!;
    edges.push({
      id: `corr-${selectedId}-${other.id}`,
      source: selectedId,
      target: other.id,
      type: "signal",
      label: reasons[0],
      animated: true,
      data: { relationType: relation },
      style: { stroke: style.stroke, strokeDasharray: style.strokeDasharray },
    });
    const left = presentText(s.label) ?? selectedId;
    const right = presentText(o.label) ?? other.id;
    hits.push({
      id: newId(),
      source: "Graph correlate",
      platform: "telegram",
      snippet: `${left} ↔ ${right}: ${reasons.join("; ")}`,
      timestamp: nowIso(),
      confidence: shared.length > 0 ? "high" : "medium",
    });
  }
  return { edges, hits };
}

/** Hits first, newest first, capped. */
export function prependHits(hits: IntelHit[], existing: IntelHit[]): IntelHit[] {
  return [...hits, ...existing].slice(0, INTEL_HIT_LIMIT);
}
