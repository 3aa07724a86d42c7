import { useState } from "react";
import { useAppStore } from "../store";
import { useDictionary } from "../ui/useDictionary";
import { NameDialog } from "./NameDialog";

/** Names a new case. A name typed and then cancelled is offered again next time. */
export function NewSessionDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const t = useDictionary();
  const createSession = useAppStore((s) => s.createSession);
  const [name, setName] = useState("");
  if (!open) return null;
  return (
    <NameDialog
      title={t.sessions.nameSessionTitle}
      value={name}
      onChange={setName}
      placeholder={t.sessions.namePlaceholder}
      inputLabel={t.sessions.nameLabel}
      cancelLabel={t.sessions.cancel}
      submitLabel={t.sessions.createSession}
      onCancel={onClose}
      onSubmit={(trimmed) => {
        createSession(trimmed);
        setName("");
        onClose();
      }}
    >
      <p className="text-sm text-text-secondary">{t.sessions.nameSessionBody}</p>
    </NameDialog>
  );
}
