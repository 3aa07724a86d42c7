import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { useDictionary } from "../ui/useDictionary";

// Set once the window asked for the page's last save: the window stays until the store answered,
// which for a large workspace takes seconds.
const closing = createStore<{ closing: boolean }>()(() => ({ closing: false }));

/** The window is closing and waits for the last save. */
export function noteClosing(): void {
  closing.setState({ closing: true });
}

/** The analyst chose to keep the window open after all. */
export function noteCloseCancelled(): void {
  closing.setState({ closing: false });
}

/** Says why the window has not closed yet: it waits for the last save. */
export function ClosingNotice() {
  const t = useDictionary();
  const shown = useStore(closing, (s) => s.closing);
  if (!shown) return null;
  return (
    <div className="closing-notice" role="status">
      <strong className="unsaved-notice-title">{t.sessions.closingTitle}</strong>
      <span>{t.sessions.closingBody}</span>
    </div>
  );
}
