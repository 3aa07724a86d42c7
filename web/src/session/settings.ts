import { isThemeId, normalizeGraphStyle, type GraphStyle, type ThemeId } from "../graph";
import { isLanguage, type Language } from "../i18n";
import { isRecord } from "../native/untrusted";
import { readStorage, StorageKeys, writeStorage } from "./storage";

interface AppSettings {
  theme: ThemeId;
  language: Language;
  graphStyle: GraphStyle;
  sidebarCollapsed: boolean;
}

const defaults: AppSettings = { theme: "drovant", language: "en", graphStyle: "halo", sidebarCollapsed: false };

function readStored(): Record<string, unknown> | null {
  const text = readStorage(StorageKeys.settings);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : null;
  } catch {
    return null;
  }
}

/** The stored display settings; values this page cannot show fall back to the defaults. */
export function loadSettings(): AppSettings {
  const stored = readStored();
  if (!stored) return { ...defaults };
  return {
    theme: isThemeId(stored.theme) ? stored.theme : defaults.theme,
    language: isLanguage(stored.language) ? stored.language : defaults.language,
    graphStyle: normalizeGraphStyle(stored.graphStyle),
    sidebarCollapsed: stored.sidebarCollapsed === true,
  };
}

/** Rewrites all four keys; a graph style or sidebar flag not given keeps its stored value. */
export function saveSettings(
  theme: ThemeId,
  language: Language,
  graphStyle?: GraphStyle,
  sidebarCollapsed?: boolean,
): void {
  const stored = loadSettings();
  const settings: AppSettings = {
    theme,
    language,
    graphStyle: graphStyle ?? stored.graphStyle,
    sidebarCollapsed: sidebarCollapsed ?? stored.sidebarCollapsed,
  };
  try {
    writeStorage(StorageKeys.settings, JSON.stringify(settings));
  } catch (error) {
    console.error("[Lumivane] Failed to store settings:", error);
  }
}
