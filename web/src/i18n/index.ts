import { enTexts } from "./en";
import { pt } from "./pt";
import { countedForm, isCountedText } from "./plural";
import type { Dictionary, Language, TextKey, TranslateParams } from "./types";

export type { Dictionary, Language, TextKey, TranslateParams } from "./types";
export { countText, type CountedText } from "./plural";

export const en: Dictionary = enTexts;
export { pt };

export const dictionaries: Record<Language, Dictionary> = { en, pt };

export const languages: readonly Language[] = ["en", "pt"];

export function isLanguage(value: unknown): value is Language {
  return value === "en" || value === "pt";
}

/** The whole dictionary of a language; any other id reads English. */
export function getDictionary(language: string): Dictionary {
  return isLanguage(language) ? dictionaries[language] : en;
}

function lookup(language: string, key: string): unknown {
  let node: unknown = getDictionary(language);
  for (const part of key.split(".")) {
    if (node === null || typeof node !== "object" || !Object.prototype.hasOwnProperty.call(node, part)) {
      return undefined;
    }
    node = (node as Record<string, unknown>)[part];
  }
  return node;
}

/**
 * The text under a key path, placeholders filled. A path that reaches no text gives the path
 * back. Each parameter replaces only the first "{name}" and is inserted literally: a value is
 * never read as a replacement pattern nor searched again for placeholders. A counted text takes
 * its form for the `count` parameter.
 */
export function translate(language: string, key: TextKey, params?: TranslateParams): string {
  const found = lookup(language, key);
  const value = isCountedText(found) ? countedForm(language, found, Number(params?.count)) : found;
  if (typeof value !== "string") return key;
  if (!params) return value;
  // Placeholders are found in the dictionary text itself, never in inserted values.
  const fills: { at: number; end: number; value: string }[] = [];
  for (const [name, replacement] of Object.entries(params)) {
    const placeholder = `{${name}}`;
    const at = value.indexOf(placeholder);
    if (at >= 0) fills.push({ at, end: at + placeholder.length, value: replacement });
  }
  fills.sort((a, b) => a.at - b.at);
  let text = "";
  let from = 0;
  for (const fill of fills) {
    if (fill.at < from) continue;
    text += value.slice(from, fill.at) + fill.value;
    from = fill.end;
  }
  return text + value.slice(from);
}
