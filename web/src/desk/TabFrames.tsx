import { lazy, Suspense, type ComponentType } from "react";
import type { WorkspaceTab } from "../store";

// Each tab's view is its own chunk, fetched when the tab is first shown (the canvas carries the
// graph widget). Every view draws its own header bar.
const views: Record<WorkspaceTab, ComponentType> = {
  canvas: lazy(() => import("../canvas/InvestigationView").then((m) => ({ default: m.InvestigationView }))),
  telegram: lazy(() => import("../telegram/TelegramTab").then((m) => ({ default: m.TelegramTab }))),
  artifacts: lazy(() => import("../brief/ArtifactsView").then((m) => ({ default: m.ArtifactsView }))),
};

export function WorkspaceTabView({ tab }: { tab: WorkspaceTab }) {
  const View = views[tab] ?? views.canvas;
  return (
    <div className="flex h-full min-h-0 flex-col">
      <Suspense fallback={null}>
        <View />
      </Suspense>
    </div>
  );
}
