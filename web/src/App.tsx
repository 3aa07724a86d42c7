import { lazy, Suspense, useEffect, useRef } from "react";
import { authStore, useAuthStore } from "./auth/store";
import { SignInScreen } from "./auth/SignInScreen";
import { loadedWorkspace, loadWorkspace } from "./auth/workspace";
import type { UnlistenFn } from "./native/bridge";
import { subscribeBatch } from "./native/commands";
import { useDisplay } from "./store/display";
import { containerThemeClass, useDocumentTheme } from "./views/theme";

declare global {
  interface Window {
    /** Called by the native side before the window closes; it waits, with a time bound, for this. */
    lumivaneBeforeClose?: () => Promise<void>;
  }
}

// Whatever waits to be saved goes out now, and the promise settles once the secure store answered.
window.lumivaneBeforeClose = () => loadedWorkspace()?.flushPendingSave() ?? Promise.resolve();

// Sign-in awaits the workspace's module, so this boundary rarely has to wait.
const LazyWorkspace = lazy(() => loadWorkspace().then((m) => ({ default: m.Workspace })));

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
      // The workspace starts its own part when it loads; after a remount it starts again here.
      loadedWorkspace()?.startWorkspace();
      // Live messages for the page's whole life, a batch at a time: a burst is one store update.
      // Until the workspace has loaded no case is open, so the ingest would store a message
      // nowhere: it is dropped here instead.
      subscribeBatch("telegram-message", (payloads, dropped) => loadedWorkspace()?.receiveLiveMessages(payloads, dropped))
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
        loadedWorkspace()?.stopWorkspace();
      }, 0);
    };
  }, []);
}

function SignedIn() {
  const workspace = loadedWorkspace();
  if (workspace) return <workspace.Workspace />;
  return (
    <Suspense fallback={null}>
      <LazyWorkspace />
    </Suspense>
  );
}

export function AppRoot() {
  const theme = useDisplay((s) => s.theme);
  const language = useDisplay((s) => s.language);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  useDocumentTheme(theme);
  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);
  usePageStart();

  if (!isAuthenticated) {
    return (
      <div className={`${containerThemeClass(theme)} h-full overflow-y-auto`}>
        <SignInScreen />
      </div>
    );
  }
  return <SignedIn />;
}
