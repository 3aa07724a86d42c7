import { useDisplay } from "../store/display";
import { getDictionary, type Dictionary } from "../i18n";

/** The dictionary of the current display language. */
export function useDictionary(): Dictionary {
  return getDictionary(useDisplay((s) => s.language));
}
