import { useAppStore } from "./appStore";
import { getActiveSession } from "./helpers";
import type { InvestigationSession } from "../session";

/** The open case, or null. */
export function useActiveSession(): InvestigationSession | null {
  return useAppStore(getActiveSession);
}
