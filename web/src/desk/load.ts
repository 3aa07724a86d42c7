import type { AuthWorkspace } from "../auth/store";

type WorkspaceModule = typeof import("./Workspace");

let pending: Promise<WorkspaceModule> | null = null;
let loaded: WorkspaceModule | null = null;

/**
 * Fetches the workspace (the desk store, the shell and what follows sign-in) once. The sign-in
 * screen starts it at the analyst's first input, so it is usually there by the time the
 * passcode is checked; a failed fetch may be tried again.
 */
export function loadWorkspace(): Promise<WorkspaceModule> {
  pending ??= import("./Workspace").then(
    (module) => {
      loaded = module;
      module.startWorkspace();
      return module;
    },
    (error: unknown) => {
      pending = null;
      throw error;
    },
  );
  return pending;
}

/** The workspace module once it has loaded, else null. */
export function loadedWorkspace(): WorkspaceModule | null {
  return loaded;
}

/** Sign-in and sign-out acting on the desk store's workspace. */
export const appWorkspace: AuthWorkspace = {
  prefetch: () => void loadWorkspace().catch(() => undefined),
  migrateLegacyStorage: async () => (await loadWorkspace()).migrateLegacyStorage(),
  hydrateSessions: async () => (await loadWorkspace()).useAppStore.getState().hydrateSessions(),
  liveEventsReleased: () => loaded?.liveEventsReleased() ?? Promise.resolve(),
  flushSessions: async () => (await loadWorkspace()).useAppStore.getState().flushSessions(),
  resumeSessions: () => loaded?.useAppStore.getState().resumeSessions(),
  clearSessions: () => loaded?.useAppStore.getState().clearSessions(),
};
