// The store's Telegram operations. Each awaiting operation writes into the case it started on; a
// case deleted meanwhile receives nothing and the operation does not report success.
import { countText } from "../i18n";
import { failureText, type DroppedEvents } from "../native/bridge";
import { bridgeFailureText, type RefusalParams } from "./refusals";
import {
  applyGraphStyle,
  boundText,
  streamEventToNode,
  TEXT_LIMITS,
  type InvestigationSession,
  type MonitoredChat,
  type StreamEvent,
} from "../session";
import { fail, getActiveSession, ok, say, type StoreGet, type StoreSet } from "../store/helpers";
import { appendAudit } from "../store/caseLog";
import type { CommandResult, SessionChange } from "../store/types";
import { textOrNumberOf } from "../native/untrusted";
import { telegramFetchHistory, telegramJoinChat, telegramRunningMonitor, telegramStartMonitor, telegramStopMonitor } from "./client";
import { dropNotice, ingestIntoSession, ingestManyIntoSession, toStreamEvent, type IncomingMessage } from "./ingest";
import { noteMonitorEnd } from "./monitorEnds";

/** The Telegram view's slice of the store. */
interface TelegramActions {
  ingestStreamEvent(message: IncomingMessage): void;
  /** A batch of live messages, and the counts of those dropped before they arrived, in one store update. */
  ingestStreamEvents(messages: readonly IncomingMessage[], dropped?: readonly DroppedEvents[]): void;
  addMonitoredChat(chat: MonitoredChat): void;
  removeMonitoredChat(chatId: string, platform: string): void;
  startTelegramMonitor(): Promise<CommandResult>;
  stopTelegramMonitor(): Promise<void>;
  loadTelegramHistory(chatId: string): Promise<CommandResult>;
  joinTelegramChat(target: string): Promise<CommandResult>;
  addStreamEventToGraph(eventId: string, platform: string): void;
  /**
   * The end of a live monitor, as the native side reports it (its case and number): clears the
   * flag of the case whose monitor ended, and keeps the reason the monitor gave, if any, for the
   * Telegram view. The end of a monitor that was replaced changes nothing.
   */
  telegramMonitorStopped(sessionId: unknown, error?: unknown, monitor?: number | null): void;
  /** Asks which monitor runs (an earlier page may have started it) and shows Live exactly there. */
  syncTelegramMonitor(): Promise<void>;
}

// The store's type carries this slice; the desk installs it.
declare module "../store/types" {
  interface AppActions extends TelegramActions {}
}

/** A failure's text, bounded (the bridge's error output can be any length); a refusal the bridge
 *  named, in the analyst's language. */
const boundedFailure = (error: unknown, language: string, params?: RefusalParams): string =>
  boundText(bridgeFailureText(failureText(error), language, params), TEXT_LIMITS.error, language);

const withChat = (s: InvestigationSession, chat: MonitoredChat): InvestigationSession => ({
  ...s,
  telegram: { ...s.telegram, monitoredChats: [...s.telegram.monitoredChats.filter((c) => c.id !== chat.id), chat] },
});

const withMonitoring = (s: InvestigationSession, monitoringActive: boolean): InvestigationSession => ({
  ...s,
  telegram: { ...s.telegram, monitoringActive },
});

export function telegramActions(_set: StoreSet, get: StoreGet): TelegramActions {
  const exists = (id: string) => Object.prototype.hasOwnProperty.call(get().sessions, id);
  const write = (id: string, change: (s: InvestigationSession) => InvestigationSession) => get().updateSessionById(id, change);
  const gone = () => fail(say(get, "sessions.createFirst"));

  // One monitor serves the whole program: the one the newest successful start began. The native
  // side numbers monitors; the page remembers which one runs and whose it is (from a start's
  // answer, or by asking when it loads, for a monitor an earlier page started), so that the end of
  // a replaced monitor is never taken for the end of the one that runs.
  // A monitor whose number the native side did not give is null: it matches an end without one.
  let running: { caseId: string; monitor: number | null } | null = null;
  // Ends of monitors that were not known to run when they came: one may be that of a start not
  // yet answered, or of the monitor an unanswered question names. Newest last, a few kept.
  const ended = new Map<number, string | null>();
  const noteEnded = (monitor: number | null, reason: string | null) => {
    if (monitor === null) return;
    ended.delete(monitor);
    ended.set(monitor, reason);
    if (ended.size > 32) ended.delete(ended.keys().next().value!);
  };
  const hasEnded = (monitor: number | null) => monitor !== null && ended.has(monitor);
  // Grows with every start or stop answered: an answer about the running monitor asked before is stale.
  let learned = 0;
  const starting = new Map<string, number>(); // starts awaiting their answer, per case
  const bump = (counts: Map<string, number>, id: string, by: number) => {
    const n = (counts.get(id) ?? 0) + by;
    if (n === 0) counts.delete(id);
    else counts.set(id, n);
  };

  // A live message belongs to the case that started its monitor, open or not; one without a case
  // goes to the open case.
  const caseOf = (sessionId: unknown): string | null => {
    const tagged = textOrNumberOf(sessionId);
    const id = tagged ? tagged : get().activeSessionId;
    return id !== null && exists(id) ? id : null;
  };

  const clearFlag = (id: string) => {
    if (exists(id) && get().sessions[id].telegram.monitoringActive) write(id, (s) => withMonitoring(s, false));
  };

  return {
    ingestStreamEvent: (message) => {
      const id = caseOf(message.sessionId);
      if (id === null) return;
      const event = toStreamEvent(message, get().language);
      write(id, (s) => ingestIntoSession(s, event));
    },

    ingestStreamEvents: (messages, dropped = []) => {
      const byCase = new Map<string, StreamEvent[]>();
      const add = (id: string | null, event: StreamEvent) => {
        if (id === null) return;
        const list = byCase.get(id);
        if (list) list.push(event);
        else byCase.set(id, [event]);
      };
      // The dropped messages came before the batch's: their note goes below its messages.
      for (const drop of dropped) add(caseOf(drop.sessionId), dropNotice(drop.count));
      const { language } = get();
      for (const message of messages) add(caseOf(message.sessionId), toStreamEvent(message, language));
      if (byCase.size === 0) return;
      const changes = new Map<string, SessionChange>();
      for (const [id, events] of byCase) changes.set(id, (s) => ingestManyIntoSession(s, events));
      get().updateSessionsById(changes);
    },

    addMonitoredChat: (chat) => get().updateActiveSession((s) => withChat(s, chat)),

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
      const id = session.id;
      bump(starting, id, 1);
      let monitor: number | null;
      try {
        monitor = await telegramStartMonitor(get().integrationConfig, id, chatIds);
      } catch (error) {
        // Whether the running monitor was ended first shows by its end arriving, or not; this
        // case runs nothing new either way.
        bump(starting, id, -1);
        if (running?.caseId !== id && !starting.has(id)) clearFlag(id);
        return fail(boundedFailure(error, get().language));
      }
      bump(starting, id, -1);
      learned += 1;
      // The start replaced whatever ran: the new monitor runs, unless its own end came first (the
      // bridge failed at once). Then the view says so where the Live mark would be, which no
      // later line of the view covers.
      const endedFirst = hasEnded(monitor);
      running = endedFirst ? null : { caseId: id, monitor };
      noteMonitorEnd(id, endedFirst ? (ended.get(monitor!) ?? say(get, "telegram.monitorEndedUnexplained")) : null, get().language);
      if (!exists(id)) {
        // Its case was deleted while it started: nobody could stop it.
        running = null;
        void telegramStopMonitor(monitor).catch(() => undefined);
        return gone();
      }
      const audited = (s: InvestigationSession) =>
        appendAudit(s, "telegram.monitor.start", countText("en", { one: "Live monitor started ({count} chat)", other: "Live monitor started ({count} chats)" }, chatIds.length));
      // Only this case's monitor runs now (if it still runs): any other case that shows Live does not.
      const changes = new Map<string, SessionChange>();
      for (const [other, s] of Object.entries(get().sessions)) {
        if (other !== id && s.telegram.monitoringActive) changes.set(other, (c) => withMonitoring(c, false));
      }
      changes.set(id, (s) => audited(withMonitoring(s, !endedFirst)));
      get().updateSessionsById(changes);
      return endedFirst ? fail(say(get, "telegram.monitorEndedAtStart")) : ok(say(get, "telegram.monitorStarted"));
    },

    stopTelegramMonitor: async () => {
      const id = get().activeSessionId;
      if (id === null) return;
      // Stop ends the monitor this case shows, by its number, or nothing: a start in another case
      // may already have replaced it, and that case's new monitor must run on.
      let stopping = running;
      if (stopping === null && !starting.has(id)) {
        // Which monitor runs is not known here (asking at load failed): ask now.
        const asked = learned;
        const answer = await telegramRunningMonitor().catch(() => null);
        if (asked === learned && running === null && answer !== null && !hasEnded(answer.monitor)) {
          stopping = { caseId: answer.sessionId, monitor: answer.monitor };
        }
      }
      // Stop in a case that does not own the running monitor only clears its own flag. (A monitor
      // whose start named no number, which the native side always gives, is stopped without one.)
      if (stopping === null || stopping.caseId !== id) {
        clearFlag(id);
        return;
      }
      // Its end, which may come before this answer, is the one asked for: nothing to explain.
      if (running === stopping) running = null;
      try {
        await telegramStopMonitor(stopping.monitor);
      } catch (error) {
        if (running === null && !hasEnded(stopping.monitor)) running = stopping;
        throw error;
      }
      learned += 1;
      noteEnded(stopping.monitor, null);
      clearFlag(id);
    },

    telegramMonitorStopped: (sessionId, error, monitor) => {
      const id = textOrNumberOf(sessionId);
      if (!id) return;
      const number = monitor ?? null;
      const reason = typeof error === "string" && error !== "" ? error : null;
      noteEnded(number, reason);
      if (running !== null && running.monitor === number) {
        running = null;
        clearFlag(id);
        // Why it stopped shows where the Live mark was. While a start is under way, that start
        // may be what ended it: then there is nothing to explain, unless the monitor said why.
        const said = reason ?? (starting.size === 0 ? say(get, "telegram.monitorEndedUnexplained") : null);
        if (said !== null && exists(id)) noteMonitorEnd(id, said, get().language);
        return;
      }
      // A monitor that was replaced, or one not known yet: a start of its case under way, or the
      // question which monitor runs, decides about the case when it is answered.
      if (running?.caseId !== id && !starting.has(id)) clearFlag(id);
    },

    syncTelegramMonitor: async () => {
      const asked = learned;
      let answer: Awaited<ReturnType<typeof telegramRunningMonitor>>;
      try {
        answer = await telegramRunningMonitor();
      } catch {
        return;
      }
      if (asked !== learned) return;
      const live = answer !== null && !hasEnded(answer.monitor) ? answer : null;
      running = live === null ? null : { caseId: live.sessionId, monitor: live.monitor };
      // Live exactly where the monitor runs: a stored flag whose monitor is gone (it ended with the
      // program, or while no page listened) goes, and the case of a monitor an earlier page
      // started shows it, saved or not.
      const changes = new Map<string, SessionChange>();
      for (const [caseId, s] of Object.entries(get().sessions)) {
        const runs = caseId === live?.sessionId;
        // A start under way decides about its case when it is answered.
        if (s.telegram.monitoringActive !== runs && !starting.has(caseId)) changes.set(caseId, (c) => withMonitoring(c, runs));
      }
      if (changes.size > 0) get().updateSessionsById(changes);
    },

    loadTelegramHistory: async (chatId) => {
      const id = get().activeSessionId;
      if (id === null || !exists(id)) return fail(say(get, "sessions.createFirst"));
      let messages: unknown[];
      try {
        ({ messages } = await telegramFetchHistory(get().integrationConfig, chatId, 50));
      } catch (error) {
        return fail(boundedFailure(error, get().language, { chatId }));
      }
      if (!exists(id)) return gone();
      const { language } = get();
      write(id, (s) =>
        messages.reduce<InvestigationSession>((acc, raw) => {
          const m = typeof raw === "object" && raw !== null ? (raw as IncomingMessage) : {};
          const event = toStreamEvent(
            { ...m, chatId: textOrNumberOf(m.chatId) ?? chatId, platform: "telegram", signals: [] },
            language,
          );
          return ingestIntoSession(acc, event);
        }, s),
      );
      return ok(say(get, "telegram.historyLoaded"));
    },

    joinTelegramChat: async (target) => {
      const id = get().activeSessionId;
      if (id === null || !exists(id)) return fail(say(get, "sessions.createFirst"));
      let reply: unknown;
      try {
        reply = await telegramJoinChat(get().integrationConfig, target);
      } catch (error) {
        return fail(boundedFailure(error, get().language, { target }));
      }
      const r = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
      // The chat's admins approve joins: the request stands, and there is no chat to watch yet.
      if (r.joinRequestSent === true) return ok(say(get, "telegram.joinRequestSent"));
      const chatId = textOrNumberOf(r.id);
      if (!chatId) return fail(say(get, "telegram.joinFailed"));
      if (!exists(id)) return gone();
      const title = boundText(textOrNumberOf(r.title) ?? chatId, TEXT_LIMITS.label, get().language);
      const chat: MonitoredChat = { id: chatId, title, username: textOrNumberOf(r.username) ?? null, platform: "telegram" };
      write(id, (s) => appendAudit(withChat(s, chat), "telegram.joined", `Joined Telegram: ${title}`, { chatId }));
      return ok(say(get, "telegram.joinedChat", { title }));
    },

    addStreamEventToGraph: (eventId, platform) => {
      const session = getActiveSession(get());
      const list = session?.monitorStreams[platform];
      const event = Array.isArray(list) ? list.find((e) => e.id === eventId) : undefined;
      if (!session || !event) return;
      const nodeId = `tg-${eventId}`;
      if (session.nodes.some((n) => n.id === nodeId)) {
        get().updateActiveSession((s) => ({ ...s, selectedNodeId: nodeId }));
        return;
      }
      const style = get().graphStyle;
      get().updateActiveSession((s) => {
        const node = streamEventToNode(event, s.nodes.length);
        const events = (s.monitorStreams[platform] ?? []).map((e) => (e.id === eventId ? { ...e, graphNodeId: nodeId } : e));
        const placed = appendAudit(
          {
            ...s,
            nodes: [...s.nodes, node],
            monitorStreams: { ...s.monitorStreams, [platform]: events },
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
