import { useAppStore } from "../store";
import { CommandPalette } from "./CommandPalette";
import { useActiveSession } from "../store/hooks";
import { usePaletteShortcut } from "./paletteShortcut";
import { Sidebar } from "./Sidebar";
import { WorkspaceTabView } from "./TabFrames";
import { containerThemeClass } from "../ui/theme";
import { SignOutRefused } from "./SignOutRefused";
import { UnsavedNotice } from "./UnsavedNotice";
import { ClosingNotice } from "./ClosingNotice";
import { ViewErrorBoundary } from "../ui/ViewErrorBoundary";
import { WelcomeView } from "./WelcomeView";
import { WorkspaceUnreadNotice } from "./WorkspaceUnreadNotice";

export function AppShell() {
  const theme = useAppStore((s) => s.theme);
  const activeTab = useAppStore((s) => s.activeTab);
  const paletteOpen = useAppStore((s) => s.commandPaletteOpen);
  const active = useActiveSession();
  const unread = useAppStore((s) => s.workspaceUnread !== null);
  usePaletteShortcut();

  return (
    <div className={`app-shell ${containerThemeClass(theme)} flex h-full w-full flex-row`}>
      <Sidebar />
      <main className="flex min-w-0 flex-1 flex-col bg-surface">
        <ClosingNotice />
        <UnsavedNotice />
        {active && <WorkspaceUnreadNotice alone={false} />}
        {active ? (
          <ViewErrorBoundary label="workspace">
            <WorkspaceTabView tab={activeTab} />
          </ViewErrorBoundary>
        ) : unread ? (
          <WorkspaceUnreadNotice alone />
        ) : (
          <WelcomeView />
        )}
      </main>
      {active && (
        <CommandPalette
          open={paletteOpen}
          onOpenChange={(open) => (open ? useAppStore.getState().openCommandPalette() : useAppStore.getState().closeCommandPalette())}
          onSelect={(text) => void useAppStore.getState().executeCommand(text)}
        />
      )}
      <SignOutRefused />
    </div>
  );
}
