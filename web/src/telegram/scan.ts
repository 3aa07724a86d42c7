// The Telegram scan: what a scan does for a case without a target but with monitored chats. It
// reads each chat's recent history, merges it into the stream, and maps flagged messages.
import { countText, translate, type TextKey, type TranslateParams } from "../i18n";
import {
  applyGraphStyle,
  cutText,
  INTEL_HIT_LIMIT,
  newId,
  streamEventToNode,
  TEXT_LIMITS,
  unmappedFlaggedEvents,
  type IntelHit,
  type InvestigationSession,
  type StreamEvent,
} from "../session";
import { appendAudit, logCommand } from "../store/caseLog";
import { fail, getActiveSession, ok, type StoreGet, type StoreSet } from "../store/helpers";
import type { CommandResult } from "../store/types";
import { isRecord, textOrNumberOf } from "../native/untrusted";
import { telegramFetchHistory } from "./client";
import { splitDropLines, STREAM_LIMIT, toStreamEvent, withDropLine, type IncomingMessage } from "./ingest";

/** At most this many new hits per scan. */
const SCAN_HIT_LIMIT = 8;
/** A flagged message adds no hit when an existing hit's snippet begins with this much of its text. */
const SCAN_HIT_PREFIX = 40;

/**
 * A history message as a scan candidate: the fields of a stream event, read as the live ingest
 * reads them (bounded texts); any other key of the bridge's record is left out.
 */
function scanCandidate(raw: unknown, chatId: string, language = "en"): StreamEvent {
  const m = isRecord(raw) ? raw : {};
  return {
    ...toStreamEvent({ ...pick(m), chatId: textOrNumberOf(m.chatId) ?? chatId, platform: "telegram" }, language),
    observedAt: cutText(textOrNumberOf(m.observedAt) ?? "", TEXT_LIMITS.label),
  };
}

/** The message fields a scan reads, own keys only. */
function pick(m: Record<string, unknown>): IncomingMessage {
  const own = (key: string) => (Object.prototype.hasOwnProperty.call(m, key) ? m[key] : undefined);
  return {
    id: own("id"),
    chatTitle: own("chatTitle"),
    senderId: own("senderId"),
    senderName: own("senderName"),
    text: own("text"),
    signals: own("signals"),
  };
}

/** The stored stream with events that share an id made one (the first's place, the last's content), then the candidates merged by id. */
export function mergeStream(stored: readonly StreamEvent[], candidates: readonly StreamEvent[]): StreamEvent[] {
  const out: StreamEvent[] = [];
  const at = new Map<string, number>();
  for (const event of stored) {
    const i = at.get(event.id);
    if (i === undefined) {
      at.set(event.id, out.length);
      out.push(event);
    } else out[i] = event;
  }
  for (const candidate of candidates) {
    const i = at.get(candidate.id);
    if (i === undefined) {
      at.set(candidate.id, out.length);
      out.push(candidate);
    } else out[i] = { ...candidate, graphNodeId: out[i].graphNodeId ?? null };
  }
  return out;
}

/** Newest first by `observedAt`; an unreadable time sorts last. Stable. */
function sortNewestFirst(events: readonly StreamEvent[]): StreamEvent[] {
  const time = (e: StreamEvent) => {
    const t = Date.parse(String(e.observedAt));
    return Number.isNaN(t) ? -Infinity : t;
  };
  return events
    .map((event, index) => ({ event, index, t: time(event) }))
    .sort((a, b) => (a.t === b.t ? a.index - b.index : b.t > a.t ? 1 : -1))
    .map((x) => x.event);
}

interface TelegramScanOutcome {
  session: InvestigationSession;
  added: number;
}

/** The case after a scan with the given candidates: merged stream, flagged messages mapped, hits added. */
export function applyTelegramScan(session: InvestigationSession, candidates: readonly StreamEvent[]): TelegramScanOutcome {
  // The drop line stays at the bottom, outside the cap, and counts what the cap lets go.
  const stored = splitDropLines(Array.isArray(session.monitorStreams.telegram) ? session.monitorStreams.telegram : []);
  const merged = sortNewestFirst(mergeStream(stored.messages, candidates));
  const stream = merged.slice(0, STREAM_LIMIT);
  const nodes = [...session.nodes];
  const known = new Set(nodes.map((n) => textOrNumberOf(n.data?.streamEventId)).filter((id): id is string => id !== undefined));
  const flagged = unmappedFlaggedEvents(stream, new Set(nodes.map((n) => n.id)));
  let added = 0;
  for (const event of flagged) {
    if (known.has(event.id)) continue;
    const node = streamEventToNode(event, nodes.length);
    nodes.push(node);
    known.add(event.id);
    const first = stream.findIndex((e) => e.id === event.id);
    stream[first] = { ...stream[first], graphNodeId: node.id };
    added += 1;
  }
  let intelHits = [...session.intelHits];
  for (const event of flagged.slice(0, SCAN_HIT_LIMIT)) {
    const text = textOrNumberOf(event.text) ?? "";
    const prefix = cutText(text, SCAN_HIT_PREFIX);
    if (intelHits.some((h) => (textOrNumberOf(h.snippet) ?? "").startsWith(prefix))) continue;
    const hit: IntelHit = {
      id: newId(),
      source: textOrNumberOf(event.chatTitle) ?? "",
      platform: "telegram",
      snippet: cutText(text, 240),
      timestamp: textOrNumberOf(event.observedAt) ?? "",
      confidence: event.signals.length >= 2 ? "high" : "medium",
    };
    intelHits = [hit, ...intelHits];
  }
  intelHits = intelHits.slice(0, INTEL_HIT_LIMIT);
  return {
    added,
    session: {
      ...session,
      nodes,
      monitorStreams: {
        ...session.monitorStreams,
        telegram: withDropLine(stream, stored.line, stored.dropped + merged.length - stream.length, "telegram"),
      },
      intelHits,
      scanLoaded: nodes.length > 0,
      activeTool: "scan",
    },
  };
}

/**
 * Runs the Telegram scan on the open case: fetches each monitored chat's history in turn (a failed
 * fetch is skipped), then merges into the case as it stands. A case deleted meanwhile gets nothing
 * and the scan fails.
 */
export async function runTelegramScan(get: StoreGet, set: StoreSet): Promise<CommandResult> {
  const session = getActiveSession(get());
  const { language, graphStyle, integrationConfig } = get();
  const say = (key: TextKey, params?: TranslateParams) => translate(language, key, params);
  if (!session) return fail(say("sessions.createFirst"));
  const id = session.id;
  const chats = [...session.telegram.monitoredChats];
  set({ agentRunning: true });
  try {
    const candidates: StreamEvent[] = [];
    for (const chat of chats) {
      try {
        const { messages } = await telegramFetchHistory(integrationConfig, chat.id, 50);
        for (const raw of messages) candidates.push(scanCandidate(raw, chat.id, language));
      } catch {
        // A chat that cannot be read is left out of this scan.
      }
    }
    if (!Object.prototype.hasOwnProperty.call(get().sessions, id)) return fail(say("sessions.createFirst"));
    const { session: scanned, added } = applyTelegramScan(get().sessions[id], candidates);
    const message = say("commands.scanCompleteTelegram", { count: String(added) });
    const audited = appendAudit(scanned, "graph.scan", countText("en", { one: "Telegram scan: {count} flagged message mapped to graph", other: "Telegram scan: {count} flagged messages mapped to graph" }, added), {
      added: String(added),
      chats: String(chats.length),
    });
    get().updateSessionById(id, () => applyGraphStyle(logCommand(audited, message), graphStyle));
    return ok(message);
  } finally {
    set({ agentRunning: false });
  }
}
