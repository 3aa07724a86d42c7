// The stored integration configuration opens only with a signed-in analyst's keys, so the start-up
// read (before sign-in) finds nothing; it is read again each time an analyst signs in.
import type { StoreApi } from "zustand/vanilla";
import type { AuthState } from "../auth/store";
import { useAppStore } from "../store";

/** Reads the stored configuration again after every sign-in; returns the unsubscribe. */
export function followSignIns(auth: StoreApi<AuthState>, store = useAppStore): () => void {
  return auth.subscribe((state, previous) => {
    if (!state.isAuthenticated || previous.isAuthenticated) return;
    store.getState().markIntegrationConfigUnread();
    void store.getState().hydrateIntegrationConfig();
  });
}
