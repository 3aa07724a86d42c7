// Taking Telegram messages into a case: the live message read from its payload, the stream event,
// the intelligence hit.
import { textOrNumberOf } from "../native/untrusted";
import {
  boundText,
  cutText,
  detectRiskSignals,
  INTEL_HIT_LIMIT,
  newId,
  nowIso,
  signalLabels,
  TEXT_LIMITS,
  type IntelHit,
  type InvestigationSession,
  type StreamEvent,
} from "../session";

export const STREAM_LIMIT = 400;

/** A message as the ingest takes it: a live message from the monitor, or one of a history. */
export interface IncomingMessage {
  id?: unknown;
  platform?: string;
  chatId?: unknown;
  chatTitle?: unknown;
  senderId?: unknown;
  senderName?: unknown;
  text?: unknown;
  observedAt?: unknown;
  signals?: unknown;
  sessionId?: unknown;
}

/**
 * The message handed to the ingest for one "telegram-message" payload. Its own signals are not
 * passed on: the page tags every live message with its own patterns. A payload without a chat id
 * cannot be placed in a stream and gives nothing.
 */
export function liveMessageFromPayload(payload: unknown): IncomingMessage | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const chatId = textOrNumberOf(p.chatId);
  if (chatId === undefined) {
    console.warn("[Lumivane] Live message without chat id ignored");
    return null;
  }
  return {
    id: textOrNumberOf(p.id),
    platform: "telegram",
    chatId,
    chatTitle: p.chatTitle ?? "Telegram",
    senderId: p.senderId ?? null,
    senderName: p.senderName ?? null,
    text: p.text ?? "",
    observedAt: p.observedAt ?? nowIso(),
    signals: [],
    sessionId: textOrNumberOf(p.sessionId) ?? null,
  };
}

/** An id as text; a message without one (or with an empty one) gets a fresh id. */
export const eventId = (value: unknown): string => textOrNumberOf(value) || newId();

/** A name of a message (chat title, sender), bounded; anything but a text or number is absent. */
const nameField = (value: unknown, language: string): string | undefined => {
  const text = textOrNumberOf(value);
  return text === undefined ? undefined : boundText(text, TEXT_LIMITS.label, language);
};

/**
 * The stream event of a message: every field a text (or null where the record allows it), names
 * and the text bounded with a note where they were cut, in the given language.
 */
export function toStreamEvent(message: IncomingMessage, language = "en"): StreamEvent {
  const text = boundText(textOrNumberOf(message.text) ?? "", TEXT_LIMITS.message, language);
  const own = signalLabels(message.signals);
  return {
    id: eventId(message.id),
    platform: message.platform ?? "telegram",
    chatId: textOrNumberOf(message.chatId) ?? "",
    chatTitle: nameField(message.chatTitle, language) ?? "Telegram",
    senderId: textOrNumberOf(message.senderId) ?? null,
    senderName: nameField(message.senderName, language) ?? null,
    text,
    observedAt: cutText(textOrNumberOf(message.observedAt) || nowIso(), TEXT_LIMITS.label),
    signals: own.length > 0 ? own : detectRiskSignals(text),
    graphNodeId: null,
  };
}

/** True when the event's node is on the graph. */
export function isOnGraph(event: Pick<StreamEvent, "graphNodeId">, nodeIds: ReadonlySet<string>): boolean {
  return typeof event.graphNodeId === "string" && nodeIds.has(event.graphNodeId);
}

/** The stream entry that says how many messages were dropped before the page saw them or not kept. */
export function dropNotice(count: number, platform = "telegram"): StreamEvent {
  return {
    id: newId(),
    platform,
    chatId: "",
    chatTitle: "",
    senderId: null,
    senderName: null,
    text: "",
    observedAt: nowIso(),
    signals: [],
    graphNodeId: null,
    droppedCount: count,
  };
}

/** True for the entry of `dropNotice`, which is no message. */
export const isDropNotice = (event: StreamEvent): boolean => typeof event.droppedCount === "number";

const hitOf = (event: StreamEvent): IntelHit => ({
  id: newId(),
  source: event.chatTitle,
  platform: event.platform,
  snippet: cutText(event.text, 240),
  timestamp: event.observedAt,
  confidence: "medium",
});

const droppedOf = (event: StreamEvent): number => {
  const count = Number(event.droppedCount);
  return Number.isFinite(count) && count > 0 ? count : 0;
};

/**
 * A stream's messages apart from its drop lines (older cases may hold several), the first line (kept
 * for its id) and what the lines count together.
 */
export function splitDropLines(events: readonly StreamEvent[]): { messages: StreamEvent[]; line?: StreamEvent; dropped: number } {
  const messages: StreamEvent[] = [];
  let line: StreamEvent | undefined;
  let dropped = 0;
  for (const event of events) {
    if (!isDropNotice(event)) {
      messages.push(event);
      continue;
    }
    line ??= event;
    dropped += droppedOf(event);
  }
  return { messages, line, dropped };
}

/** The messages with one drop line at the bottom counting `dropped`, when anything was dropped. */
export function withDropLine(messages: StreamEvent[], line: StreamEvent | undefined, dropped: number, platform: string): StreamEvent[] {
  if (dropped <= 0) return messages;
  const kept = line ?? dropNotice(dropped, platform);
  messages.push(droppedOf(kept) === dropped ? kept : { ...kept, droppedCount: dropped });
  return messages;
}

/**
 * The case with the events taken in, in order, as one ingest after another would leave it: each
 * goes first in its stream and, when flagged, gives a hit first in the intelligence list. Only the
 * kept part of each list is built, so a burst costs its own length plus the caps.
 *
 * A stream keeps its newest messages and one note at the bottom counting every message it did not
 * keep: those dropped before they arrived (the drop notices among `events`) and those the cap let
 * go. The count only grows, so it reads the same for the same burst and a later burst adds to it.
 */
export function ingestManyIntoSession<S extends InvestigationSession>(session: S, events: readonly StreamEvent[]): S {
  if (events.length === 0) return session;
  const streams = { ...session.monitorStreams };
  const byPlatform = new Map<string, StreamEvent[]>();
  for (const event of events) {
    const list = byPlatform.get(event.platform);
    if (list) list.push(event);
    else byPlatform.set(event.platform, [event]);
  }
  for (const [platform, added] of byPlatform) {
    const held = splitDropLines(Array.isArray(streams[platform]) ? streams[platform] : []);
    const incoming = splitDropLines(added);
    const newest = incoming.messages.slice(-STREAM_LIMIT).reverse();
    const kept = held.messages.slice(0, STREAM_LIMIT - newest.length);
    const dropped =
      held.dropped + incoming.dropped + (incoming.messages.length - newest.length) + (held.messages.length - kept.length);
    streams[platform] = withDropLine(newest.concat(kept), held.line ?? incoming.line, dropped, platform);
  }
  const hits: IntelHit[] = [];
  for (let i = events.length - 1; i >= 0 && hits.length < INTEL_HIT_LIMIT; i--) {
    if (events[i].signals.length > 0) hits.push(hitOf(events[i]));
  }
  const intelHits = hits.length === 0 ? session.intelHits : hits.concat(session.intelHits.slice(0, INTEL_HIT_LIMIT - hits.length));
  return { ...session, monitorStreams: streams, intelHits, scanLoaded: true };
}

/** The case with the event first in its stream and, when flagged, a hit first in its intelligence list. */
export function ingestIntoSession<S extends InvestigationSession>(session: S, event: StreamEvent): S {
  return ingestManyIntoSession(session, [event]);
}
