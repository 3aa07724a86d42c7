import { nowIso } from "../session";
import type { IncomingMessage } from "./ingest";

/**
 * An id or name of a payload: a text, or a finite number as text. Anything else counts as absent:
 * an object is never turned into text, so its own `toString` never runs.
 */
const text = (value: unknown): string | undefined =>
  typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : undefined;

/**
 * The record handed to the ingest for one "telegram-message" payload. Its own signals are not
 * passed on: the page tags every live message with its own patterns. A payload without a chat id
 * cannot be placed in a stream and gives nothing.
 */
export function liveMessageFromPayload(payload: unknown): IncomingMessage | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const chatId = text(p.chatId);
  if (chatId === undefined) {
    console.warn("[Lumivane] Live message without chat id ignored");
    return null;
  }
  return {
    id: text(p.id),
    platform: "telegram",
    chatId,
    chatTitle: (p.chatTitle ?? "Telegram") as string,
    senderId: (p.senderId ?? null) as string | null,
    senderName: (p.senderName ?? null) as string | null,
    text: (p.text ?? "") as string,
    observedAt: (p.observedAt ?? nowIso()) as string,
    signals: [],
    sessionId: text(p.sessionId) ?? null,
  };
}
