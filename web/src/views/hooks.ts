import { useEffect } from "react";
import { getActiveSession, useAppStore } from "../store";
import type { InvestigationSession } from "../session";
import { isDialogOpen } from "./Modal";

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

/** Ctrl+K (or Meta+K) toggles the command palette while a case is open and no dialog is (the palette would
 *  open behind the dialog and take its typing). */
export function usePaletteShortcut(): void {
  useEffect(() => {
    function onKeyDown(event: KeyboardEvent) {
      if (!(event.metaKey || event.ctrlKey) || event.key.toLowerCase() !== "k") return;
      const state = useAppStore.getState();
      if (!getActiveSession(state) || isDialogOpen()) return;
      event.preventDefault();
      state.toggleCommandPalette();
    }
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
