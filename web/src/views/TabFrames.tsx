import { lazy, Suspense, type ComponentType, type ReactNode } from "react";
import type { Dictionary } from "../i18n";
import { useActiveSessionValue } from "./hooks";
import { useDictionary } from "../i18n/useDictionary";
import type { WorkspaceTab } from "../store";

/** The frame of a workspace tab: its header bar and an empty body that its view fills. */
function TabFrame({ title, children }: { title: string; children?: ReactNode }) {
  const caseName = useActiveSessionValue((s) => s.caseName, "");
  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="lv-chrome-bar gap-3">
        <span className="drovant-label">{title}</span>
        <span className="font-display truncate text-sm">{caseName}</span>
      </header>
      <div className="min-h-0 flex-1">{children}</div>
    </div>
  );
}

const titles: Record<WorkspaceTab, (t: Dictionary) => string> = {
  canvas: (t) => t.nav.canvas,
  telegram: (t) => t.nav.telegram,
  artifacts: (t) => t.nav.artifacts,
};

// Each tab's view is its own chunk, fetched when the tab is first shown (the canvas carries the
// graph widget).
const views: Record<WorkspaceTab, ComponentType> = {
  canvas: lazy(() => import("../canvas/InvestigationView").then((m) => ({ default: m.InvestigationView }))),
  telegram: lazy(() => import("../telegram/TelegramTab").then((m) => ({ default: m.TelegramTab }))),
  artifacts: lazy(() => import("../brief/ArtifactsView").then((m) => ({ default: m.ArtifactsView }))),
};

export function WorkspaceTabView({ tab }: { tab: WorkspaceTab }) {
  const t = useDictionary();
  const View = (views[tab] ?? views.canvas);
  // The canvas tab draws its own header bar, with the scan target and the tools.
  if (View === views.canvas) return <View />;
  return (
    <TabFrame title={(titles[tab] ?? titles.canvas)(t)}>
      <Suspense fallback={null}>
        <View />
      </Suspense>
    </TabFrame>
  );
}
