import { useEffect } from "react";
import { getActiveSession, useAppStore } from "../store";
import { isDialogOpen } from "../ui/Modal";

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
