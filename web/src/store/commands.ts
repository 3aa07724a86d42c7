// The desk's typed command language: the keyword table that `executeCommand` walks, the watch
// pattern, and the chat-command test. Pure functions over text.

type DeskCommandAction =
  | "settings"
  | "telegram"
  | "scan"
  | "correlate"
  | "watch"
  | "brief"
  | "export"
  | "themeDrovant"
  | "themeMykonos"
  | "themeMonaco"
  | "themeAngola";

/** The keyword rows in the order they are tried; the first row whose test passes runs. */
const DeskCommandKeywords: readonly { action: DeskCommandAction; test: (lower: string) => boolean }[] = [
  { action: "settings", test: (t) => t.includes("settings") || t.includes("configura") },
  { action: "telegram", test: (t) => t.includes("telegram") || t.includes("monitor") },
  { action: "scan", test: (t) => t.includes("scan") || t.includes("escane") },
  { action: "correlate", test: (t) => t.includes("correlate") || t.includes("correlacion") },
  { action: "watch", test: (t) => matchWatchKeyword(t) !== null },
  { action: "brief", test: (t) => t.includes("brief") },
  { action: "export", test: (t) => t.includes("export") || t.includes("pdf") },
  { action: "themeDrovant", test: (t) => t.includes("drovant") || t.includes("impact") },
  { action: "themeMykonos", test: (t) => t.includes("mykonos") || t.includes("athens") },
  { action: "themeMonaco", test: (t) => t.includes("monaco") },
  { action: "themeAngola", test: (t) => t.includes("angola") },
];

/** The row for a trimmed, lower-cased command, or null when none passes. */
export function matchDeskCommand(lower: string): DeskCommandAction | null {
  return DeskCommandKeywords.find((row) => row.test(lower))?.action ?? null;
}

// "watch", whitespace, optionally "keyword" and whitespace, an optional quote, then the keyword.
const WATCH_PATTERN = /watch\s+(?:keyword\s+)?["']?([^"']*)["']?/;

/** The keyword a watch command names, or null when the text holds no watch command. */
export function matchWatchKeyword(lower: string): string | null {
  const match = WATCH_PATTERN.exec(lower);
  return match ? match[1] : null;
}

const CHAT_COMMAND_TESTS: readonly RegExp[] = [
  /^\//,
  /^(?:run|execute)\s/i,
  /^scan(?:$|\s+@)/i,
  /^escane/i,
  /^correlate(?!\w)/i,
  /^correlacion/i,
  /^watch\s/i,
  /^(?:brief|export)(?!\w)/i,
  /generate brief|gerar brief/i,
  /settings|configura/i,
];

const THEME_WORD = /\b(?:mykonos|monaco|angola|athens|drovant|impact)\b/i;

/** Whether a chat line is a desk command rather than a message to the agent. */
export function isDeskCommand(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === "") return false;
  if (CHAT_COMMAND_TESTS.some((test) => test.test(trimmed))) return true;
  return trimmed.length < 48 && THEME_WORD.test(trimmed);
}
