import { useDictionary } from "../ui/useDictionary";
import { getActiveSession, useAppStore } from "../store";

export function CanvasEmptyState() {
  const t = useDictionary();
  const handleToolAction = useAppStore((s) => s.handleToolAction);
  return (
    <div className="canvas-empty-overlay">
      <div className="drovant-frame surface-card canvas-empty-card">
        <p className="canvas-empty-title">{t.canvas.emptyTitle}</p>
        <p className="canvas-empty-body">{t.canvas.emptyBody}</p>
        <p className="canvas-empty-hint">{t.canvas.emptyHint}</p>
        <button type="button" className="canvas-empty-action" onClick={() => void handleToolAction("scan")}>
          {t.canvas.emptyAction}
        </button>
      </div>
    </div>
  );
}

const EMPTY: string[] = [];

export function WatchlistStrip() {
  const t = useDictionary();
  const watchlist = useAppStore((s) => getActiveSession(s)?.watchlist ?? EMPTY);
  if (!Array.isArray(watchlist) || watchlist.length === 0) return null;
  return (
    <div className="surface-card watchlist-strip">
      {t.tools.watch}: {watchlist.map(String).join(" · ")}
    </div>
  );
}
