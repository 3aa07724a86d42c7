import { Settings } from "lucide-react";
import { useDictionary } from "../ui/useDictionary";
import { useAppStore } from "../store";
import { useActiveSession } from "../store/hooks";
import { TelegramIcon } from "../ui/BrandMark";
import { OutsideText } from "../ui/OutsideText";
import { TelegramMonitorPanel } from "./TelegramMonitorPanel";
import "./telegram.css";

/** The Telegram tab: the open case's live monitor. */
export function TelegramTab() {
  const t = useDictionary();
  const session = useActiveSession();
  if (!session) return null;
  const caseName = typeof session.caseName === "string" ? session.caseName : "";
  const live = session.telegram?.monitoringActive === true;
  return (
    <div className="tg-root flex h-full min-h-0 flex-col">
      <header className="lv-chrome-bar gap-3">
        <span className="tg-tile h-8 w-8">
          <TelegramIcon size={22} />
        </span>
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="drovant-label">{t.telegram.eyebrow}</span>
          <h2 className="font-display truncate text-sm">
            <OutsideText text={caseName} />
          </h2>
        </div>
        {live && (
          <span className="tg-live-pill">
            <span className="tg-live-dot" aria-hidden="true" />
            {t.telegram.live}
          </span>
        )}
        <button type="button" className="btn-secondary px-3 py-1.5" onClick={() => useAppStore.getState().openSettings("telegram")}>
          <Settings size={14} aria-hidden="true" />
          {t.telegram.connectionSettings}
        </button>
      </header>
      <div className="min-h-0 flex-1">
        <TelegramMonitorPanel />
      </div>
    </div>
  );
}
