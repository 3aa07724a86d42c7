// Taking Telegram messages into a case: risk-signal tags, the stream event, the intelligence hit.
import type { CanvasNode, TelegramNodeData } from "../graph";
import { cutText, newId, nowIso, type IntelHit, type InvestigationSession, type StreamEvent } from "../session";

export const STREAM_LIMIT = 400;
export const INTEL_HIT_LIMIT = 200;

export const riskSignalRules: readonly { label: string; patterns: readonly string[] }[] = [
  { label: "Explicit content request", patterns: ["manda foto", "send pic", "nude"] },
  { label: "Isolation language", patterns: ["segredo nosso", "não conta", "just us"] },
  { label: "Evidence destruction", patterns: ["apaga depois", "delete after", "clear chat"] },
  { label: "Off-platform migration", patterns: ["t.me/", "telegram", "discord.gg", "chama no priv"] },
  { label: "Age probing", patterns: ["quantos anos", "how old are you", "idade"] },
];

/** The label of every group with a pattern in the text, once each, in table order. */
export function detectRiskSignals(text: string): string[] {
  if (!text) return [];
  const lower = text.toLowerCase();
  return riskSignalRules.filter((rule) => rule.patterns.some((p) => lower.includes(p))).map((rule) => rule.label);
}

/** A message as the ingest takes it: a live message from the monitor, or one of a history. */
export interface IncomingMessage {
  id?: string;
  platform?: string;
  chatId: string;
  chatTitle: string;
  senderId?: string | null;
  senderName?: string | null;
  text?: string | null;
  observedAt?: string | null;
  signals?: unknown;
  sessionId?: string | null;
}

export function toStreamEvent(message: IncomingMessage): StreamEvent {
  const text = message.text ?? "";
  const own = Array.isArray(message.signals) && message.signals.length > 0 ? (message.signals as string[]) : null;
  return {
    id: message.id ?? newId(),
    platform: message.platform ?? "telegram",
    chatId: message.chatId,
    chatTitle: message.chatTitle,
    senderId: message.senderId ?? null,
    senderName: message.senderName ?? null,
    text,
    observedAt: message.observedAt ?? nowIso(),
    signals: own ?? detectRiskSignals(text),
    graphNodeId: null,
  };
}

/** The case with the event first in its stream and, when flagged, a hit first in its intelligence list. */
export function ingestIntoSession<S extends InvestigationSession>(session: S, event: StreamEvent): S {
  const streams = session.monitorStreams;
  const list = [event, ...(streams[event.platform] ?? [])].slice(0, STREAM_LIMIT);
  let intelHits = session.intelHits;
  if (event.signals.length > 0) {
    const hit: IntelHit = {
      id: newId(),
      source: event.chatTitle,
      platform: event.platform,
      snippet: cutText(event.text, 240),
      timestamp: event.observedAt,
      confidence: "medium",
    };
    intelHits = [hit, ...intelHits].slice(0, INTEL_HIT_LIMIT);
  }
  return { ...session, monitorStreams: { ...streams, [event.platform]: list }, intelHits, scanLoaded: true };
}

/** The graph node of a stream event, the n-th node of its case. */
export function streamEventToNode(event: StreamEvent, n: number): CanvasNode {
  const signals = event.signals ?? [];
  const data: TelegramNodeData = {
    label: event.senderName ?? event.chatTitle,
    platform: "telegram",
    chatTitle: event.chatTitle,
    chatId: event.chatId,
    senderId: event.senderId,
    senderName: event.senderName,
    snippet: cutText(event.text ?? "", 120),
    fullText: event.text ?? "",
    signalTags: signals,
    signals: signals.length,
    risk: signals.length >= 2 ? "high" : signals.length === 1 ? "medium" : "low",
    observedAt: event.observedAt,
    streamEventId: event.id,
    isNew: true,
  };
  return { id: `tg-${event.id}`, type: "telegram", position: { x: 180 + 24 * n, y: 120 + 72 * (n % 5) }, data };
}
