// The store's presence and node-task actions. A node task writes its stages, effect and the
// agent's reply into the case on which it started, by id, whichever case is open meanwhile.
import { getDictionary } from "../i18n";
import { boundText, newId, nowIso, TEXT_LIMITS, type AgentPresence, type ChatMessage, type InvestigationSession } from "../session";
import { appendCommandLog } from "../store/caseLog";
import { getActiveSession, type StoreGet, type StoreSet } from "../store/helpers";
import { hermesSessionChat } from "./client";
import { isNodeTaskId } from "../graph/nodeTasks";
import { runNodeTask, type NodeTaskOutcome, type StagePublish } from "./stages";

export interface PresenceActions {
  setActivePresenceId(presenceId: string | null): void;
  dismissAgentPresence(presenceId: string): void;
  attachAgentToNode(nodeId: string, detail?: string): void;
  assignNodeHermesTask(nodeId: string, taskId: string): Promise<void>;
}

function chatMessage(role: ChatMessage["role"], content: string): ChatMessage {
  return { id: newId(), role, content, timestamp: nowIso() };
}

/** The presence in place of the one with its id, or appended. */
function mergePresence(presences: readonly AgentPresence[], presence: AgentPresence): AgentPresence[] {
  return presences.some((p) => p.id === presence.id)
    ? presences.map((p) => (p.id === presence.id ? presence : p))
    : [...presences, presence];
}

/** The case after a finished node task, in one update. */
function applyTaskOutcome<S extends InvestigationSession>(session: S, outcome: NodeTaskOutcome, complete: string): S {
  const ids = new Set(outcome.presences.map((p) => p.id));
  let next: S = {
    ...session,
    agentPresences: [...session.agentPresences.filter((p) => !ids.has(p.id)), ...outcome.presences],
    activePresenceId: outcome.activePresenceId,
    scanLoaded: true,
    chatMessages: [...session.chatMessages, chatMessage("assistant", complete)],
  };
  if (outcome.watchlist && outcome.watchlist.length > 0) {
    const watchlist = [...next.watchlist];
    for (const entry of outcome.watchlist.map((w) => w.toLowerCase())) if (!watchlist.includes(entry)) watchlist.push(entry);
    next = { ...next, watchlist, activeTool: "watch" };
  }
  if (outcome.nodes) next = { ...next, nodes: [...next.nodes, ...outcome.nodes] };
  if (outcome.edges) next = { ...next, edges: [...next.edges, ...outcome.edges.map((e) => ({ ...e, type: "signal" }))] };
  if (outcome.commandLog) next = { ...next, commandLog: appendCommandLog(next.commandLog, outcome.commandLog) };
  return next;
}

export function presenceActions(set: StoreSet, get: StoreGet): PresenceActions {
  return {
    setActivePresenceId: (activePresenceId) => get().updateActiveSession((s) => ({ ...s, activePresenceId })),
    dismissAgentPresence: (presenceId) =>
      get().updateActiveSession((s) => ({
        ...s,
        agentPresences: s.agentPresences.filter((p) => p.id !== presenceId),
        activePresenceId: s.activePresenceId === presenceId ? null : s.activePresenceId,
      })),
    attachAgentToNode: (nodeId, detail) =>
      get().updateActiveSession((s) => ({
        ...s,
        agentPresences: [
          ...s.agentPresences,
          {
            id: newId(),
            agent: "hermes",
            status: "complete",
            stage: "Agent attached",
            detail: detail ?? "Monitoring this node",
            position: { x: 0, y: 0 },
            relatedNodeIds: [nodeId],
            startedAt: nowIso(),
          },
        ],
        activePresenceId: null,
      })),
    assignNodeHermesTask: async (nodeId, taskId) => {
      const session = getActiveSession(get());
      if (!session || !isNodeTaskId(taskId)) return;
      const node = session.nodes.find((n) => n.id === nodeId);
      if (!node) return;
      const caseId = session.id;
      const texts = getDictionary(get().language).nodeDetail.tasks[taskId];
      const update = (change: (s: InvestigationSession) => InvestigationSession) => get().updateSessionById(caseId, change);

      update((s) => ({
        ...s,
        chatMessages: [...s.chatMessages, chatMessage("user", `[Graph task · ${nodeId}] ${texts.title}`)],
        selectedNodeId: nodeId,
      }));
      set({ agentRunning: true });
      try {
        const publish: StagePublish = (presence) => {
          if (typeof presence === "string") update((s) => ({ ...s, activePresenceId: presence }));
          else update((s) => ({ ...s, agentPresences: mergePresence(s.agentPresences, presence), activePresenceId: presence.id }));
        };
        const outcome = await runNodeTask(taskId, node, texts.stages, publish);
        update((s) => applyTaskOutcome(s, outcome, texts.complete));

        const after = get().sessions[caseId];
        if (!get().hermesOnline || !after || !Object.prototype.hasOwnProperty.call(get().sessions, caseId)) return;
        try {
          const reply = await hermesSessionChat({
            message: `Assigned graph task "${texts.title}" on node ${nodeId}. ${texts.desc}`,
            language: get().language,
            hermesSessionId: after.hermesSessionId,
            context: {
              investigationSessionId: after.id,
              caseName: after.caseName,
              scanTarget: after.scanTarget,
              selectedNodeId: nodeId,
              nodeCount: after.nodes.length,
              edgeCount: after.edges.length,
              watchlist: after.watchlist,
              recentStreamCount: after.monitorStreams.telegram?.length ?? 0,
            },
          });
          const language = get().language;
          const content = boundText(typeof reply?.message === "string" ? reply.message : "", TEXT_LIMITS.reply, language);
          const agentSessionId =
            typeof reply?.hermesSessionId === "string" ? boundText(reply.hermesSessionId, TEXT_LIMITS.label, language) : null;
          update((s) => ({
            ...s,
            hermesSessionId: agentSessionId ?? s.hermesSessionId,
            chatMessages: [...s.chatMessages, chatMessage("assistant", content)],
          }));
        } catch {
          // The task's effect stands; only the agent never hears of it.
        }
      } finally {
        set({ agentRunning: false });
      }
    },
  };
}
