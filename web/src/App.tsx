import { lazy, Suspense, useEffect, useRef } from "react";
import { authStore, connectWorkspace, useAuthStore } from "./auth/store";
import { SignInScreen } from "./auth/SignInScreen";
import { appWorkspace, loadedWorkspace, loadWorkspace } from "./desk/load";
import { useDisplay } from "./store/display";
import { containerThemeClass, useDocumentTheme } from "./ui/theme";

declare global {
  interface Window {
    /** Called by the native side before the window closes; it waits, with a time bound, for this. */
    lumivaneBeforeClose?: () => Promise<void>;
    /** Called by the native side when the analyst kept the window open after all. */
    lumivaneCloseCancelled?: () => void;
  }
}

connectWorkspace(appWorkspace);

// Whatever waits to be saved goes out now, and the promise settles once the secure store answered.
// The desk says first that it saves before closing: building a large workspace's save keeps the
// page busy for a while, so the notice is drawn before that begins (a hidden window draws no
// frame: then after a moment regardless).
window.lumivaneBeforeClose = async () => {
  const workspace = loadedWorkspace();
  if (!workspace) return;
  workspace.noteClosing();
  await new Promise((drawn) => {
    requestAnimationFrame(() => setTimeout(drawn, 0));
    setTimeout(drawn, 100);
  });
  await workspace.flushPendingSave();
};
window.lumivaneCloseCancelled = () => loadedWorkspace()?.noteCloseCancelled();

// Sign-in awaits the workspace's module, so this boundary rarely has to wait.
const LazyWorkspace = lazy(() => loadWorkspace().then((m) => ({ default: m.Workspace })));

interface PageLife {
  started: boolean;
  mounted: boolean;
}

/** Starts what lasts for the page's life exactly once, also when the root's effects are
 *  replayed in development (the refs survive that replay). */
function usePageStart(): void {
  const life = useRef<PageLife>({ started: false, mounted: false });

  useEffect(() => {
    const page = life.current;
    page.mounted = true;
    if (!page.started) {
      page.started = true;
      authStore.getState().hydrate();
      // The workspace starts its own part when it loads; after a remount it starts again here.
      loadedWorkspace()?.startWorkspace();
    }
    return () => {
      page.mounted = false;
      // A replayed effect mounts again at once; only a real unmount lets go.
      setTimeout(() => {
        if (page.mounted) return;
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
