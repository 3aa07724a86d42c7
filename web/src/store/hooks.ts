import { useAppStore } from "./appStore";
import { getActiveSession } from "./helpers";
import type { InvestigationSession } from "../session";

/** The open case, or null. */
export function useActiveSession(): InvestigationSession | null {
  return useAppStore(getActiveSession);
}

/** A value read from the open case, or the default when no case is open. */
export function useActiveSessionValue<T>(selector: (session: InvestigationSession) => T, fallback: T): T {
  return useAppStore((s) => {
    const session = getActiveSession(s);
    return session ? selector(session) : fallback;
  });
}
