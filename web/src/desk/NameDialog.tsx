import { useRef, type FormEvent, type ReactNode, type RefObject } from "react";
import { Modal } from "../ui/Modal";

interface Props {
  title: string;
  children?: ReactNode;
  value: string;
  onChange(value: string): void;
  placeholder?: string;
  inputLabel?: string;
  cancelLabel: string;
  submitLabel: string;
  onCancel(): void;
  onSubmit(name: string): void;
  returnFocus?: RefObject<HTMLElement | null>;
}

/** A modal that asks for one name: used to name a new case and to rename one. */
export function NameDialog(props: Props) {
  const { title, children, value, onChange, placeholder, inputLabel, cancelLabel, submitLabel, onCancel, onSubmit, returnFocus } = props;
  const input = useRef<HTMLInputElement>(null);
  const trimmed = value.trim();

  function submit(event: FormEvent) {
    event.preventDefault();
    if (trimmed !== "") onSubmit(trimmed);
  }

  return (
    <Modal label={title} onClose={onCancel} initialFocus={input} returnFocus={returnFocus}>
      <form className="flex flex-col gap-3" onSubmit={submit}>
        <h2 className="font-display text-base">{title}</h2>
        {children}
        {inputLabel && (
          <label htmlFor="name-dialog-input" className="drovant-label">
            {inputLabel}
          </label>
        )}
        <div className="surface-input">
          <input
            id="name-dialog-input"
            ref={input}
            className="w-full px-3 py-2 text-sm outline-none"
            value={value}
            placeholder={placeholder}
            aria-label={inputLabel ?? title}
            onChange={(e) => onChange(e.target.value)}
          />
        </div>
        <div className="flex justify-end gap-2">
          <button type="button" className="btn-secondary px-3 py-2" onClick={onCancel}>
            {cancelLabel}
          </button>
          <button type="submit" className="btn-primary px-3 py-2" disabled={trimmed === ""}>
            {submitLabel}
          </button>
        </div>
      </form>
    </Modal>
  );
}
