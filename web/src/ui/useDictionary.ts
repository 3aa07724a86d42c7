import { useDisplay } from "../store/display";
import { countText, getDictionary, type CountedText, type Dictionary } from "../i18n";

/** The dictionary of the current display language. */
export function useDictionary(): Dictionary {
  return getDictionary(useDisplay((s) => s.language));
}

/** Fills a counted text of the dictionary in the current display language. */
export function useCountText(): (text: CountedText, count: number) => string {
  const language = useDisplay((s) => s.language);
  return (text, count) => countText(language, text, count);
}
