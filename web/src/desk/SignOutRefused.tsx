import { useRef } from "react";
import { authStore, useAuthStore } from "../auth/store";
import { Modal } from "../ui/Modal";
import { useDictionary } from "../ui/useDictionary";
import { StoreReason } from "./StoreReason";

/**
 * Shown when the secure store refused the last save of a sign-out: the analyst stays signed in
 * (Escape, the default) or signs out knowing what is lost. The reason is worded by StoreReason.
 */
export function SignOutRefused() {
  const t = useDictionary().auth.signOutRefused;
  const reason = useAuthStore((s) => s.signOutRefused);
  const stay = useRef<HTMLButtonElement>(null);
  if (reason === null) return null;
  const auth = authStore.getState();
  return (
    <Modal role="alertdialog" label={t.title} onClose={auth.staySignedIn} initialFocus={stay} testId="sign-out-refused">
      <div className="flex flex-col gap-3">
        <h2 className="font-display text-base">{t.title}</h2>
        <p className="text-sm">
          {t.reason} <StoreReason reason={reason} className="font-semibold" />
        </p>
        <p className="text-sm text-text-secondary">{t.body}</p>
        <div className="flex justify-end gap-2">
          <button ref={stay} type="button" className="btn-secondary px-3 py-2" onClick={auth.staySignedIn}>
            {t.stay}
          </button>
          <button type="button" className="btn-impact px-3 py-2" onClick={() => void auth.signOutAnyway()}>
            {t.signOutAnyway}
          </button>
        </div>
      </div>
    </Modal>
  );
}
