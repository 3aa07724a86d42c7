// Everything after sign-in, loaded as one chunk once the analyst starts typing on the sign-in
// screen: the desk store, the shell, and the lazy boundaries of the heavier views.
import { lazy, Suspense, useState, type ReactNode } from "react";
import type { UnlistenFn } from "../native/bridge";
import { migrateLegacyStorage } from "../session";
import { useAppStore } from "../store";
import { listenTelegramEvents } from "../telegram/liveEvents";
import { AppShell } from "./AppShell";
import { authStore } from "../auth/store";
import { followSignIns } from "../settings/followSignIns";

export { migrateLegacyStorage, useAppStore };

// The brief preview carries the PDF renderer: it is fetched when a brief is first opened.
const BriefPreviewModal = lazy(() => import("../brief/BriefPreviewModal").then((m) => ({ default: m.BriefPreviewModal })));
const SettingsDialog = lazy(() => import("../settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

interface WorkspaceLife {
  started: boolean;
  unlisten: UnlistenFn | null;
  unfollow: (() => void) | null;
}

const life: WorkspaceLife = { started: false, unlisten: null, unfollow: null };

/** Starts the integration configuration and the live-monitor subscriptions, once per page life. */
export function startWorkspace(): void {
  if (life.started) return;
  life.started = true;
  void useAppStore.getState().hydrateIntegrationConfig();
  life.unfollow = followSignIns(authStore);
  listenTelegramEvents()
    .then((unlisten) => {
      if (life.started) life.unlisten = unlisten;
      else unlisten();
    })
    .catch(() => undefined); // without the subscription live messages simply do not appear
}

/** Lets go of the subscription (the page root unmounted). */
export function stopWorkspace(): void {
  life.started = false;
  life.unlisten?.();
  life.unlisten = null;
  life.unfollow?.();
  life.unfollow = null;
}

/** Mounts a lazily loaded view from its first opening on: its module is fetched only then, and it
 *  stays mounted afterwards so that it can close in its own way. */
function OnceOpened({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened ? <Suspense fallback={null}>{children}</Suspense> : null;
}

export function Workspace() {
  const briefOpen = useAppStore((s) => s.briefModalOpen);
  const settingsOpen = useAppStore((s) => s.settingsOpen);
  return (
    <>
      <AppShell />
      <OnceOpened open={briefOpen}>
        <BriefPreviewModal />
      </OnceOpened>
      <OnceOpened open={settingsOpen}>
        <SettingsDialog />
      </OnceOpened>
    </>
  );
}
