import { useDictionary } from "../ui/useDictionary";
import { useAppStore } from "../store";

/**
 * Stays up while the secure store refuses the workspace: the analyst must know that what is on
 * screen exists nowhere else. The reason is the store's own message, shown as plain text.
 */
export function UnsavedNotice() {
  const t = useDictionary();
  const reason = useAppStore((s) => s.unsavedReason);
  if (reason === null) return null;
  return (
    <div className="unsaved-notice" role="alert">
      <strong className="unsaved-notice-title">{t.sessions.notSavedTitle}</strong>
      <span>
        {t.sessions.notSavedReason} <bdi className="unsaved-notice-reason">{reason}</bdi>
      </span>
      <span>{t.sessions.notSavedBody}</span>
    </div>
  );
}
