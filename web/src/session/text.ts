import { translate } from "../i18n";

/**
 * The first `limit` UTF-16 units of a text, one fewer when the cut would split a surrogate pair:
 * stored texts never end on half a character.
 */
export function cutText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const code = text.charCodeAt(limit - 1);
  const end = code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
  return text.slice(0, Math.max(0, end));
}

/**
 * Bounds, in UTF-16 units, for texts that come from outside and are shown and kept. No real
 * message, reply or name comes near them; past them a text only costs memory, time and save size.
 */
export const TEXT_LIMITS = {
  /** Names and titles: chat titles, senders, node and edge labels, stage titles. */
  label: 1_024,
  /** A message, a hit's snippet, a node's text, a stage's detail. */
  message: 65_536,
  /** An agent's chat reply. */
  reply: 262_144,
  /** A failure text shown in a chat bubble, a log line or a status line. */
  error: 16_384,
} as const;

/**
 * The text kept whole when it fits its bound; otherwise its beginning (cut on a whole character)
 * followed by a note in the given language that says so. The result never exceeds the bound, so
 * bounding a bounded text again leaves it as it is.
 */
export function boundText(text: string, limit: number, language: string): string {
  if (text.length <= limit) return text;
  const note = translate(language, "limits.textCut");
  const room = Math.max(0, limit - note.length - 3);
  // The note stands on a line of its own where line breaks show (messages, replies).
  return `${cutText(text, room)}…\n\n${note}`.slice(0, limit);
}
