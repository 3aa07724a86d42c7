// Texts that carry a count. Each holds a form for one and a form for any other number, and, where
// a count of none reads apart, a form for none; the language's plural rules pick between them.

export interface CountedText {
  zero?: string;
  one: string;
  other: string;
}

const FORM_KEYS = new Set(["zero", "one", "other"]);

/** A dictionary record of count forms (as against a section of texts). */
export function isCountedText(value: unknown): value is CountedText {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.one === "string" &&
    typeof record.other === "string" &&
    Object.keys(record).every((key) => FORM_KEYS.has(key) && typeof record[key] === "string")
  );
}

const rules = new Map<string, Intl.PluralRules>();

function pluralRules(language: string): Intl.PluralRules {
  let found = rules.get(language);
  if (!found) {
    found = new Intl.PluralRules(language === "pt" ? "pt" : "en");
    rules.set(language, found);
  }
  return found;
}

/**
 * The form of a counted text for a count. None takes its own form, else the plural: the plural
 * rules count 0 as "one" in Portuguese, where the desk writes "0 mensagens".
 */
export function countedForm(language: string, text: CountedText, count: number): string {
  if (count === 0) return text.zero ?? text.other;
  return Number.isFinite(count) && pluralRules(language).select(count) === "one" ? text.one : text.other;
}

/** The counted text for a count, its "{count}" filled. */
export function countText(language: string, text: CountedText, count: number): string {
  return countedForm(language, text, count).replace("{count}", () => String(count));
}
