import { useEffect, useRef, type FormEvent, type ReactNode } from "react";
import { ThemePortal } from "./ThemePortal";

interface Props {
  theme: string;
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
}

/** A modal that asks for one name: used to name a new case and to rename one. */
export function NameDialog(props: Props) {
  const { theme, title, children, value, onChange, placeholder, inputLabel, cancelLabel, submitLabel, onCancel, onSubmit } = props;
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const trimmed = value.trim();

  function submit(event: FormEvent) {
    event.preventDefault();
    if (trimmed !== "") onSubmit(trimmed);
  }

  return (
    <ThemePortal theme={theme}>
      <div className="session-modal-backdrop" data-testid="session-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
        <form role="dialog" aria-modal="true" aria-label={title} className="session-modal surface-card flex flex-col gap-3" onSubmit={submit}>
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
      </div>
    </ThemePortal>
  );
}
