// Why a case's live monitor last ended by itself, as the monitor said it, for the life of the page.
// The Telegram view shows it where the Live mark was, until the case's monitor starts again.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { boundText, TEXT_LIMITS } from "../session";

const monitorEnds = createStore<Readonly<Record<string, string>>>()(() => ({}));

/** Notes the reason of a case's monitor end (bounded: it is the bridge's text), or clears it with null. */
export function noteMonitorEnd(caseId: string, reason: string | null, language: string): void {
  const { [caseId]: _old, ...others } = monitorEnds.getState();
  monitorEnds.setState(reason === null ? others : { ...others, [caseId]: boundText(reason, TEXT_LIMITS.error, language) }, true);
}

/** The reason the case's monitor last ended with, or null. */
export function useMonitorEnd(caseId: string | null): string | null {
  return useStore(monitorEnds, (ends) => (caseId !== null && Object.prototype.hasOwnProperty.call(ends, caseId) ? ends[caseId] : null));
}
