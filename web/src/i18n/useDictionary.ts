import { useAppStore } from "../store";
import { getDictionary, type Dictionary } from ".";

/** The dictionary of the store's current language. */
export function useDictionary(): Dictionary {
  return getDictionary(useAppStore((s) => s.language));
}
