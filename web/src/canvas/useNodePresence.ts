import type { AgentPresence } from "../session";
import { getActiveSession, useAppStore } from "../store";

/** Of the presences naming the node, the one with the greatest `startedAt` (the earlier one on a tie). */
export function presenceForNode(presences: readonly AgentPresence[] | undefined, nodeId: string): AgentPresence | null {
  let best: AgentPresence | null = null;
  for (const p of presences ?? []) {
    if (!p || !Array.isArray(p.relatedNodeIds) || !p.relatedNodeIds.includes(nodeId)) continue;
    if (best === null || String(p.startedAt) > String(best.startedAt)) best = p;
  }
  return best;
}

/** The presence shown on a node and whether it is the case's active presence. */
export function useNodePresence(nodeId: string): { presence: AgentPresence | null; active: boolean } {
  const presence = useAppStore((s) => presenceForNode(getActiveSession(s)?.agentPresences, nodeId));
  const active = useAppStore((s) => presence !== null && getActiveSession(s)?.activePresenceId === presence.id);
  return { presence, active };
}
