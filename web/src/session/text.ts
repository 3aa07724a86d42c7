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
