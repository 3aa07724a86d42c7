// What the investigation view's panels derive from the open case.
import { presenceAtWork, type AgentPresence, type InvestigationSession } from "../session";

type CaseView = Pick<InvestigationSession, "scanLoaded" | "nodes" | "monitorStreams">;

/** Correlate, Brief and Export need material: a finished scan, a node or a Telegram message. */
export function materialPresent(session: CaseView): boolean {
  const stream = session.monitorStreams?.telegram;
  return session.scanLoaded === true || session.nodes.length > 0 || (Array.isArray(stream) && stream.length > 0);
}

export function pendingCount(session: Pick<InvestigationSession, "pendingOps">): number {
  return Array.isArray(session.pendingOps) ? session.pendingOps.filter((op) => op?.status === "pending").length : 0;
}

/** The node's presences still at work, in list order. */
export function activeWork(presences: readonly AgentPresence[], nodeId: string): AgentPresence[] {
  return presences.filter(
    (p) => p && Array.isArray(p.relatedNodeIds) && p.relatedNodeIds.includes(nodeId) && presenceAtWork(p),
  );
}

const SUGGESTION_LIMIT = 42;

export function suggestionChipText(suggestion: string): string {
  return suggestion.length > SUGGESTION_LIMIT ? `${suggestion.slice(0, SUGGESTION_LIMIT)}…` : suggestion;
}

/** The stage card's status line: the first underscore read as a space. */
export function stageStatusLine(agent: unknown, status: unknown): string {
  return `${String(agent ?? "")} · ${String(status ?? "").replace("_", " ")}`;
}

/** A chat line is sent unless it is blank or the agent is busy. */
export function canSend(text: string, agentRunning: boolean): boolean {
  return text.trim() !== "" && !agentRunning;
}
