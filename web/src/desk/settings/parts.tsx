// The building blocks of the settings tabs.
import { useId, useState, type ReactNode } from "react";
import { Eye, EyeOff } from "lucide-react";

export function SettingsSection({ title, description, children }: { title: string; description?: string; children?: ReactNode }) {
  return (
    <section className="settings-section">
      <header className="settings-section-head">
        <h3 className="settings-section-title">{title}</h3>
        {description && <p className="settings-muted text-xs">{description}</p>}
      </header>
      <div className="settings-section-body">{children}</div>
    </section>
  );
}

/** A label and its value; the value is green when ok, dimmed when not ok, plain when ok is not given. */
export function StatusRow({ label, value, ok }: { label: string; value: string; ok?: boolean }) {
  const tone = ok === undefined ? "" : ok ? "settings-status-ok" : "settings-status-off";
  return (
    <div className="settings-status-row">
      <span className="settings-muted shrink-0 text-xs">{label}</span>
      <span className={`settings-status-value ${tone}`}>{value}</span>
    </div>
  );
}

export function StatusBadge({ ok, label }: { ok: boolean; label: string }) {
  return <span className={ok ? "status-badge-success" : "status-badge-neutral"}>{label}</span>;
}

export function CapabilityRow(props: { name: string; description: string; enabled: boolean; onLabel: string; offLabel: string }) {
  const { name, description, enabled, onLabel, offLabel } = props;
  return (
    <div className="settings-capability-row">
      <div className="min-w-0">
        <p className="font-mono text-xs font-medium">{name}</p>
        <p className="settings-muted text-xs">{description}</p>
      </div>
      <StatusBadge ok={enabled} label={enabled ? onLabel : offLabel} />
    </div>
  );
}

interface SecretFieldProps {
  label: string;
  value: string;
  placeholder?: string;
  hint?: string;
  onChange(value: string): void;
  mono?: boolean;
}

/** A credential input, masked until its eye button is pressed; the browser never offers to fill it. */
export function SecretField({ label, value, placeholder, hint, onChange, mono }: SecretFieldProps) {
  const id = useId();
  const [shown, setShown] = useState(false);
  return (
    <div className="settings-secret-field">
      <label htmlFor={id} className="settings-field-label">
        {label}
      </label>
      <div className="surface-input settings-secret-input">
        <input
          id={id}
          type={shown ? "text" : "password"}
          autoComplete="off"
          spellCheck={false}
          className={`min-w-0 flex-1 px-3 py-2 text-sm outline-none ${mono ? "font-mono" : ""}`}
          value={value}
          placeholder={placeholder}
          aria-describedby={hint ? `${id}-hint` : undefined}
          onChange={(event) => onChange(event.target.value)}
        />
        <button
          type="button"
          className="settings-eye"
          aria-label={label}
          aria-pressed={shown}
          onClick={() => setShown((was) => !was)}
        >
          {shown ? <EyeOff size={15} aria-hidden /> : <Eye size={15} aria-hidden />}
        </button>
      </div>
      {hint && (
        <p id={`${id}-hint`} className="settings-muted text-[11px]">
          {hint}
        </p>
      )}
    </div>
  );
}

/** A collapsible card, closed at first. */
export function Collapsible(props: {
  title: string;
  description?: string;
  open: boolean;
  onToggle(): void;
  children?: ReactNode;
}) {
  const { title, description, open, onToggle, children } = props;
  const bodyId = useId();
  return (
    <div className="settings-section">
      <button type="button" className="settings-drawer-head" aria-expanded={open} aria-controls={bodyId} onClick={onToggle}>
        <span className="min-w-0 text-left">
          <span className="settings-section-title block">{title}</span>
          {description && <span className="settings-muted block text-xs">{description}</span>}
        </span>
        <span className={`settings-drawer-arrow ${open ? "settings-drawer-arrow-open" : ""}`} aria-hidden>
          ▼
        </span>
      </button>
      {open && (
        <div id={bodyId} className="settings-section-body">
          {children}
        </div>
      )}
    </div>
  );
}

export function CredentialsDrawer(props: {
  title: string;
  description: string;
  fields: ReactNode;
  saveLabel: string;
  /** Resolves with the save's failure text, or null when it went through. */
  onSave(): Promise<string | null>;
}) {
  const [open, setOpen] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  return (
    <Collapsible title={props.title} description={props.description} open={open} onToggle={() => setOpen((was) => !was)}>
      {props.fields}
      <div>
        <button type="button" className="btn-primary px-3 py-2" onClick={() => void props.onSave().then(setFailure)}>
          {props.saveLabel}
        </button>
      </div>
      {failure !== null && (
        <p role="alert" className="settings-save-failure text-xs text-[var(--drovant-impact)]">
          {failure}
        </p>
      )}
    </Collapsible>
  );
}
