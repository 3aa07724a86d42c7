// The two display settings the sign-in screen needs (theme and language), in a store of their own so
// that the sign-in chunk does not carry the desk store. The desk store owns and changes them and
// mirrors every change here.
import { useSyncExternalStore } from "react";
import { createStore } from "zustand/vanilla";
import type { ThemeId } from "../graph/styles";
import type { Language } from "../i18n";
import { loadSettings } from "../session/settings";

interface DisplaySettings {
  theme: ThemeId;
  language: Language;
}

/** The stored theme and language as a page start shows them. */
export function startDisplaySettings(): DisplaySettings {
  const settings = loadSettings();
  // The light Mykonos theme is not offered at start; it opens as DROVANT.
  return { theme: settings.theme === "mykonos" ? "drovant" : settings.theme, language: settings.language };
}

export const displayStore = createStore<DisplaySettings>()(() => startDisplaySettings());

// The current state also when rendered to markup at build time (the sign-in screen is drawn into
// index.html once per language).
export function useDisplay<T>(selector: (state: DisplaySettings) => T): T {
  return useSyncExternalStore(displayStore.subscribe, () => selector(displayStore.getState()), () => selector(displayStore.getState()));
}
