// What the desk's features share about a case's message stream: the risk-signal tags, the cap on
// intelligence hits, the flagged events not yet on the graph and the graph node of an event.
import type { CanvasNode, TelegramNodeData } from "../graph";
import { textOrNumberOf, textsOf } from "../native/untrusted";
import type { StreamEvent } from "./model";
import { cutText, TEXT_LIMITS } from "./text";

export const INTEL_HIT_LIMIT = 200;

const riskSignalRules: readonly { label: string; patterns: readonly string[] }[] = [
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

/** Signal labels a message keeps at most; the page's own rules give five. */
const SIGNAL_LIMIT = 32;

/** A message's signal labels as kept: texts only, at most SIGNAL_LIMIT of them, each bounded. */
export const signalLabels = (value: unknown): string[] =>
  (textsOf(value) ?? []).slice(0, SIGNAL_LIMIT).map((v) => cutText(v, TEXT_LIMITS.label));

/** True for a node made from a Telegram message: its type, or an id beginning "tg-". */
export function isTelegramNode(node: Pick<CanvasNode, "id" | "type">): boolean {
  return node.type === "telegram" || String(node.id).startsWith("tg-");
}

/**
 * The flagged events not on the graph, in order. With the case's node ids given, an event whose
 * node was removed counts as not on the graph.
 */
export function unmappedFlaggedEvents(events: readonly StreamEvent[], nodeIds?: ReadonlySet<string>): StreamEvent[] {
  return events.filter(
    (e) =>
      Array.isArray(e.signals) &&
      e.signals.length > 0 &&
      (!e.graphNodeId || (nodeIds !== undefined && !nodeIds.has(e.graphNodeId))),
  );
}

/** The graph node of a stream event, the n-th node of its case. */
export function streamEventToNode(event: StreamEvent, n: number): CanvasNode {
  const signals = signalLabels(event.signals);
  const text = textOrNumberOf(event.text) ?? "";
  const data: TelegramNodeData = {
    label: event.senderName ?? event.chatTitle ?? "",
    platform: "telegram",
    chatTitle: event.chatTitle,
    chatId: event.chatId,
    senderId: event.senderId,
    senderName: event.senderName,
    snippet: cutText(text, 120),
    fullText: text,
    signalTags: signals,
    signals: signals.length,
    risk: signals.length >= 2 ? "high" : signals.length === 1 ? "medium" : "low",
    observedAt: event.observedAt,
    streamEventId: event.id,
    isNew: true,
  };
  return { id: `tg-${event.id}`, type: "telegram", position: { x: 180 + 24 * n, y: 120 + 72 * (n % 5) }, data };
}
