import { textOrNumberOf } from "../native/untrusted";
import { nowIso } from "../session";
import type { IncomingMessage } from "./ingest";

/**
 * The record handed to the ingest for one "telegram-message" payload. Its own signals are not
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
    chatTitle: (p.chatTitle ?? "Telegram") as string,
    senderId: (p.senderId ?? null) as string | null,
    senderName: (p.senderName ?? null) as string | null,
    text: (p.text ?? "") as string,
    observedAt: (p.observedAt ?? nowIso()) as string,
    signals: [],
    sessionId: textOrNumberOf(p.sessionId) ?? null,
  };
}
