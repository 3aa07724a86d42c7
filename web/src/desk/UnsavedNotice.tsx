import { useDictionary } from "../ui/useDictionary";
import { useAppStore } from "../store";
import { StoreReason } from "./StoreReason";

/**
 * Stays up while the secure store refuses the workspace: the analyst must know that what is on
 * screen exists nowhere else. The reason is worded by StoreReason.
 */
export function UnsavedNotice() {
  const t = useDictionary();
  const reason = useAppStore((s) => s.unsavedReason);
  if (reason === null) return null;
  return (
    <div className="unsaved-notice" role="alert">
      <strong className="unsaved-notice-title">{t.sessions.notSavedTitle}</strong>
      <span>
        {t.sessions.notSavedReason} <StoreReason reason={reason} />
      </span>
      <span>{t.sessions.notSavedBody}</span>
    </div>
  );
}
