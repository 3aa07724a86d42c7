import { migrateLegacyStorage } from "../session";
import { useAppStore } from "../store";
import type { AuthWorkspace } from "./store";

/** Sign-in and sign-out acting on the desk store's workspace. */
export const appWorkspace: AuthWorkspace = {
  migrateLegacyStorage,
  hydrateSessions: () => useAppStore.getState().hydrateSessions(),
  flushSessions: () => useAppStore.getState().flushSessions(),
  clearSessions: () => useAppStore.getState().clearSessions(),
};
