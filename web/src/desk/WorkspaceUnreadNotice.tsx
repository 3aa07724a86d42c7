import { useState } from "react";
import { useDictionary } from "../ui/useDictionary";
import { useAppStore } from "../store";
import { StoreReason } from "./StoreReason";

/**
 * Says that the stored workspace could not be read, with the store's reason (see StoreReason), and
 * offers to read it again. With no case open it stands in the welcome's place: an empty desk would
 * say that nothing is stored.
 */
export function WorkspaceUnreadNotice({ alone }: { alone: boolean }) {
  const t = useDictionary();
  const reason = useAppStore((s) => s.workspaceUnread);
  const [trying, setTrying] = useState(false);
  if (reason === null) return null;

  async function retry() {
    if (trying) return;
    setTrying(true);
    try {
      await useAppStore.getState().retryWorkspaceLoad();
    } finally {
      setTrying(false);
    }
  }

  const notice = (
    <div className={alone ? "unsaved-notice workspace-unread surface-card max-w-lg" : "unsaved-notice workspace-unread"} role="alert">
      <strong className="unsaved-notice-title">{t.sessions.unreadTitle}</strong>
      <span>
        {t.sessions.unreadReason} <StoreReason reason={reason} />
      </span>
      <span>{t.sessions.unreadBody}</span>
      {/* Not disabled while it reads: a disabled button drops the focus to the page, and a read that
          fails again would leave Enter doing nothing and Tab starting over at the top. */}
      <button
        type="button"
        className={trying ? "btn-primary cursor-progress px-3 py-1.5 opacity-70" : "btn-primary px-3 py-1.5"}
        onClick={() => void retry()}
        aria-disabled={trying || undefined}
        autoFocus={alone}
      >
        {trying ? t.sessions.unreadRetrying : t.sessions.unreadRetry}
      </button>
    </div>
  );
  return alone ? <div className="flex h-full w-full items-center justify-center overflow-y-auto px-6 py-16">{notice}</div> : notice;
}
