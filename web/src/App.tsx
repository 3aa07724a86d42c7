import { useEffect, useRef } from "react";
import { authStore, useAuthStore } from "./auth/store";
import { SignInScreen } from "./auth/SignInScreen";
import type { UnlistenFn } from "./native/bridge";
import { useAppStore } from "./store";
import { listenTelegramEvents } from "./telegram/liveEvents";
import { AppShell } from "./views/AppShell";
import { BriefPreviewModal } from "./brief/BriefPreviewModal";
import { SettingsDialog } from "./settings/SettingsDialog";
import { containerThemeClass, useDocumentTheme } from "./views/theme";

interface PageLife {
  started: boolean;
  mounted: boolean;
  unlisten: UnlistenFn | null;
}

/** Starts what lasts for the page's life exactly once, also when the root's effects are
 *  replayed in development (the refs survive that replay). */
function usePageStart(): void {
  const life = useRef<PageLife>({ started: false, mounted: false, unlisten: null });

  useEffect(() => {
    const page = life.current;
    page.mounted = true;
    if (!page.started) {
      page.started = true;
      authStore.getState().hydrate();
      void useAppStore.getState().hydrateIntegrationConfig();
      listenTelegramEvents()
        .then((unlisten) => {
          if (page.mounted) page.unlisten = unlisten;
          else unlisten();
        })
        .catch(() => undefined); // without the subscription live messages simply do not appear
    }
    return () => {
      page.mounted = false;
      // A replayed effect mounts again at once; only a real unmount lets go.
      setTimeout(() => {
        if (page.mounted) return;
        page.unlisten?.();
        page.unlisten = null;
        page.started = false;
      }, 0);
    };
  }, []);
}

export function AppRoot() {
  const theme = useAppStore((s) => s.theme);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  useDocumentTheme(theme);
  usePageStart();

  if (!isAuthenticated) {
    return (
      <div className={`${containerThemeClass(theme)} h-full overflow-y-auto`}>
        <SignInScreen />
      </div>
    );
  }
  return (
    <>
      <AppShell />
      <BriefPreviewModal />
      <SettingsDialog />
    </>
  );
}
