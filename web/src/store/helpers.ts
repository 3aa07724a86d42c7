import { translate, type TextKey, type TranslateParams } from "../i18n";
import type { InvestigationSession } from "../session";
import type { AppState, AppStore, CommandResult } from "./types";

export type StoreSet = (partial: Partial<AppStore> | ((state: AppStore) => Partial<AppStore>)) => void;
export type StoreGet = () => AppStore;

/** The case under `activeSessionId`, or null. */
export function getActiveSession(state: Pick<AppState, "sessions" | "activeSessionId">): InvestigationSession | null {
  const id = state.activeSessionId;
  if (id === null || !Object.prototype.hasOwnProperty.call(state.sessions, id)) return null;
  return state.sessions[id];
}

/** A message in the store's current language. */
export function say(get: StoreGet, key: TextKey, params?: TranslateParams): string {
  return translate(get().language, key, params);
}

export const ok = (message: string): CommandResult => ({ message, success: true });
export const fail = (message: string): CommandResult => ({ message, success: false });

