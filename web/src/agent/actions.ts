// Agent operations as they answer while no agent gateway is connected: every check that needs
// no agent runs as specified, and the agent itself reports offline.
import { getDictionary } from "../i18n";
import { newId, nowIso, type ChatMessage } from "../session";
import { fail, getActiveSession, say, type StoreGet, type StoreSet } from "../store/helpers";
import { logCommand } from "../store/caseLog";
import { isDeskCommand } from "../store/commands";
import type { CommandResult } from "../store/types";
import { presenceActions, type PresenceActions } from "./presences";

/** The agent desk's slice of the store: operations, pending canvas operations, presences and node tasks. */
export interface AgentActions extends PresenceActions {
  runScan(): Promise<CommandResult>;
  runCorrelate(): Promise<CommandResult>;
  sendChatMessage(text: string): Promise<void>;
  applyAgentCanvasActions(block: { actions?: unknown[] }, applyNow?: boolean): void;
  acceptCanvasOp(opId: string): void;
  rejectCanvasOp(opId: string): void;
  acceptAllPendingOps(): void;
}

const NO_CASE = "Create a session first.";

function chatMessage(role: ChatMessage["role"], content: string): ChatMessage {
  return { id: newId(), role, content, timestamp: nowIso() };
}

export function agentActions(_set: StoreSet, get: StoreGet): AgentActions {
  const offline = () => fail(say(get, "integrations.hermes.offline"));

  const logged = (key: Parameters<typeof say>[1]) => {
    const message = say(get, key);
    get().updateActiveSession((s) => logCommand(s, message));
    return fail(message);
  };

  return {
    runScan: async () => {
      const session = getActiveSession(get());
      if (!session) return fail(NO_CASE);
      const target = session.scanTarget.trim();
      if (target === "" && session.telegram.monitoredChats.length > 0) return offline();
      if (target === "") return logged("commands.scanTargetRequired");
      return offline();
    },
    runCorrelate: async () => {
      const session = getActiveSession(get());
      if (!session) return fail(NO_CASE);
      if (session.nodes.length === 0) return logged("commands.scanFirst");
      if (!session.selectedNodeId) return logged("commands.selectNode");
      const selected = session.nodes.find((n) => n.id === session.selectedNodeId);
      const isTelegram = selected && (selected.type === "telegram" || String(selected.id).startsWith("tg-"));
      if (!isTelegram) {
        if (!session.scanLoaded) return logged("commands.scanFirst");
        if (session.correlated) return logged("commands.alreadyCorrelated");
      }
      return offline();
    },
    sendChatMessage: async (text) => {
      const startedOn = get().activeSessionId;
      if (startedOn === null || !getActiveSession(get())) return;
      get().updateSessionById(startedOn, (s) => ({ ...s, chatMessages: [...s.chatMessages, chatMessage("user", text)] }));
      const answer = isDeskCommand(text)
        ? (await get().executeCommand(text)).message
        : getDictionary(get().language).integrations.hermes.offline;
      get().updateSessionById(startedOn, (s) => ({
        ...s,
        chatMessages: [...s.chatMessages, chatMessage("assistant", answer)],
      }));
    },
    applyAgentCanvasActions: () => undefined,
    acceptCanvasOp: () => undefined,
    rejectCanvasOp: () => undefined,
    acceptAllPendingOps: () => undefined,
    ...presenceActions(_set, get),
  };
}
