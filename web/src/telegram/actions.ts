// The store's Telegram operations. Each awaiting operation writes into the case it started on.
import { applyGraphStyle } from "../session";
import { fail, getActiveSession, ok, say, type StoreGet, type StoreSet } from "../store/helpers";
import { appendAudit } from "../store/caseLog";
import type { CommandResult } from "../store/types";
import type { MonitoredChat } from "../session";
import { telegramFetchHistory, telegramJoinChat, telegramStartMonitor, telegramStopMonitor } from "./client";
import { ingestIntoSession, streamEventToNode, toStreamEvent, type IncomingMessage } from "./ingest";

/** The Telegram view's slice of the store. */
export interface TelegramActions {
  ingestStreamEvent(message: IncomingMessage): void;
  addMonitoredChat(chat: MonitoredChat): void;
  removeMonitoredChat(chatId: string, platform: string): void;
  startTelegramMonitor(): Promise<CommandResult>;
  stopTelegramMonitor(): Promise<void>;
  loadTelegramHistory(chatId: string): Promise<CommandResult>;
  joinTelegramChat(target: string): Promise<CommandResult>;
  addStreamEventToGraph(eventId: string, platform: string): void;
}

const failureText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function telegramActions(_set: StoreSet, get: StoreGet): TelegramActions {
  return {
    ingestStreamEvent: (message) => {
      const activeId = get().activeSessionId;
      if (activeId === null || !getActiveSession(get())) return;
      // A monitor's messages belong to the case that started it and are kept only while it is open.
      if (message.sessionId && message.sessionId !== activeId) return;
      const event = toStreamEvent(message);
      get().updateSessionById(activeId, (s) => ingestIntoSession(s, event));
    },
    addMonitoredChat: (chat) =>
      get().updateActiveSession((s) => ({
        ...s,
        telegram: { ...s.telegram, monitoredChats: [...s.telegram.monitoredChats.filter((c) => c.id !== chat.id), chat] },
      })),
    removeMonitoredChat: (chatId, platform) =>
      get().updateActiveSession((s) =>
        platform === "telegram"
          ? { ...s, telegram: { ...s.telegram, monitoredChats: s.telegram.monitoredChats.filter((c) => c.id !== chatId) } }
          : s,
      ),
    startTelegramMonitor: async () => {
      const session = getActiveSession(get());
      if (!session) return fail(say(get, "sessions.createFirst"));
      const chatIds = session.telegram.monitoredChats.map((c) => c.id);
      if (chatIds.length === 0) return fail(say(get, "telegram.noChats"));
      try {
        await telegramStartMonitor(get().integrationConfig, session.id, chatIds);
      } catch (error) {
        return fail(failureText(error));
      }
      get().updateSessionById(session.id, (s) =>
        appendAudit(
          { ...s, telegram: { ...s.telegram, monitoringActive: true } },
          "telegram.monitor.start",
          `Live monitor started (${chatIds.length} chat(s))`,
        ),
      );
      return ok(say(get, "telegram.monitorStarted"));
    },
    stopTelegramMonitor: async () => {
      const startedOn = get().activeSessionId;
      await telegramStopMonitor();
      if (startedOn !== null) {
        get().updateSessionById(startedOn, (s) => ({ ...s, telegram: { ...s.telegram, monitoringActive: false } }));
      }
    },
    loadTelegramHistory: async (chatId) => {
      const startedOn = get().activeSessionId;
      let messages: unknown[];
      try {
        ({ messages } = await telegramFetchHistory(get().integrationConfig, chatId, 50));
      } catch (error) {
        return fail(failureText(error));
      }
      if (startedOn !== null) {
        get().updateSessionById(startedOn, (s) =>
          messages.reduce<typeof s>((acc, raw) => {
            const m = raw as IncomingMessage;
            const id = (raw as { id?: unknown }).id;
            return ingestIntoSession(acc, toStreamEvent({ ...m, id: id as string, platform: "telegram", signals: [] }));
          }, s),
        );
      }
      return ok(say(get, "telegram.historyLoaded"));
    },
    joinTelegramChat: async (target) => {
      const startedOn = get().activeSessionId;
      let chat: { id: string; title: string; username?: string | null };
      try {
        chat = await telegramJoinChat(get().integrationConfig, target);
      } catch (error) {
        return fail(failureText(error));
      }
      if (startedOn !== null) {
        get().updateSessionById(startedOn, (s) =>
          appendAudit(
            {
              ...s,
              telegram: {
                ...s.telegram,
                monitoredChats: [
                  ...s.telegram.monitoredChats.filter((c) => c.id !== chat.id),
                  { id: chat.id, title: chat.title, username: chat.username ?? null, platform: "telegram" },
                ],
              },
            },
            "telegram.joined",
            `Joined Telegram: ${chat.title}`,
            { chatId: String(chat.id) },
          ),
        );
      }
      return ok(say(get, "telegram.joinedChat", { title: String(chat.title) }));
    },
    addStreamEventToGraph: (eventId, platform) => {
      const session = getActiveSession(get());
      const event = session?.monitorStreams[platform]?.find((e) => e.id === eventId);
      if (!session || !event) return;
      const nodeId = `tg-${eventId}`;
      if (session.nodes.some((n) => n.id === nodeId)) {
        get().updateActiveSession((s) => ({ ...s, selectedNodeId: nodeId }));
        return;
      }
      const style = get().graphStyle;
      get().updateActiveSession((s) => {
        const node = streamEventToNode(event, s.nodes.length);
        const list = (s.monitorStreams[platform] ?? []).map((e) => (e.id === eventId ? { ...e, graphNodeId: nodeId } : e));
        const placed = appendAudit(
          {
            ...s,
            nodes: [...s.nodes, node],
            monitorStreams: { ...s.monitorStreams, [platform]: list },
            scanLoaded: true,
            selectedNodeId: nodeId,
          },
          "graph.node.added",
          `Telegram message added to graph (${String(node.data.label)})`,
          { nodeId, eventId },
        );
        return applyGraphStyle(placed, style);
      });
    },
  };
}
