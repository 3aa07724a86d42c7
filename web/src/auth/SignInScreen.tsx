import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { BrandMark } from "../ui/BrandMark";
import { useDictionary } from "../ui/useDictionary";
import { PasscodeField } from "./PasscodeField";
import { authRoles, prefetchWorkspace, useAuthStore } from "./store";

type Mode = "login" | "register";

// A sign-in that takes longer than this says what it waits for (another program may hold the
// workspace's database for seconds); a quick one shows nothing.
const WAIT_NOTICE_MS = 400;

function Field({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={htmlFor} className="drovant-label">
        {label}
      </label>
      {children}
    </div>
  );
}

export function SignInScreen() {
  const t = useDictionary();
  const lastEmail = useAuthStore((s) => s.lastEmail);
  const login = useAuthStore((s) => s.login);
  const register = useAuthStore((s) => s.register);

  const [mode, setMode] = useState<Mode>("login");
  const [name, setName] = useState("");
  const [role, setRole] = useState<string>("analyst");
  const [typedEmail, setEmail] = useState("");
  const [passcode, setPasscode] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState("");
  // Held apart from other failures: it goes as soon as the two passcodes agree.
  const [mismatch, setMismatch] = useState(false);
  // A submit while one runs (Enter pressed twice) is ignored: the ref answers before React renders.
  const running = useRef(false);
  const [pending, setPending] = useState(false);
  const [waiting, setWaiting] = useState(false);

  useEffect(() => {
    if (!pending) return;
    const timer = window.setTimeout(() => setWaiting(true), WAIT_NOTICE_MS);
    return () => {
      window.clearTimeout(timer);
      setWaiting(false);
    };
  }, [pending]);

  // While a last e-mail is known, an empty field shows it again at once.
  const email = typedEmail === "" && lastEmail !== "" ? lastEmail : typedEmail;

  function setPasscodes(nextPasscode: string, nextConfirm: string) {
    setPasscode(nextPasscode);
    setConfirm(nextConfirm);
    if (nextPasscode === nextConfirm) setMismatch(false);
  }

  function switchTo(next: Mode) {
    setMode(next);
    setError("");
    setMismatch(false);
    if (next === "login") setConfirm("");
  }

  const { exists, otherAccount, keyOfAnotherAccount, invalid, validation } = t.auth.errors;
  const errorLine = { exists, otherAccount, keyOfAnotherAccount, invalid, validation };

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (running.current) return;
    setError("");
    setMismatch(false);
    if (mode === "register" && passcode !== confirm) {
      setMismatch(true);
      return;
    }
    running.current = true;
    setPending(true);
    try {
      const result = mode === "login" ? await login(email, passcode) : await register(name, email, passcode, role);
      if (!result.ok) setError(errorLine[result.error]);
    } finally {
      running.current = false;
      setPending(false);
    }
  }

  // The workspace is fetched while the analyst types; signing in waits for it anyway.
  const prefetch = prefetchWorkspace;

  const inputClass = "surface-input w-full px-3 py-2 text-sm";
  return (
    <div className="auth-screen" onKeyDownCapture={prefetch} onPointerDownCapture={prefetch}>
      <div className="auth-panel drovant-frame">
        <div className="mb-6 flex flex-col items-center gap-3 text-center">
          <BrandMark size={52} />
          <h1 className="font-display text-xl">{t.auth.title}</h1>
          <p className="text-sm text-text-secondary">{t.auth.subtitle}</p>
        </div>
        <div className="auth-segment-wrap" role="tablist">
          {(["login", "register"] as const).map((option) => (
            <button
              key={option}
              type="button"
              role="tab"
              aria-selected={mode === option}
              className={mode === option ? "auth-segment auth-segment-active" : "auth-segment"}
              onClick={() => switchTo(option)}
            >
              {option === "login" ? t.auth.signIn : t.auth.register}
            </button>
          ))}
        </div>
        <form className="flex flex-col gap-4" onSubmit={(event) => void submit(event)}>
          {mode === "register" && (
            <>
              <Field label={t.auth.nameLabel} htmlFor="auth-name">
                <input id="auth-name" className={inputClass} required value={name} autoComplete="name" onChange={(e) => setName(e.target.value)} />
              </Field>
              <Field label={t.auth.roleLabel} htmlFor="auth-role">
                <select id="auth-role" className={inputClass} value={role} onChange={(e) => setRole(e.target.value)}>
                  {authRoles.map((r) => (
                    <option key={r} value={r}>
                      {t.auth.roles[r]}
                    </option>
                  ))}
                </select>
              </Field>
            </>
          )}
          <Field label={t.auth.emailLabel} htmlFor="auth-email">
            <input
              id="auth-email"
              className={inputClass}
              type="email"
              required
              autoComplete="email"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          </Field>
          <Field label={t.auth.passcodeLabel} htmlFor="auth-passcode">
            <PasscodeField id="auth-passcode" value={passcode} onChange={(value) => setPasscodes(value, confirm)} minLength={mode === "register" ? 8 : 1} />
          </Field>
          {mode === "register" && (
            <Field label={t.auth.confirmPasscodeLabel} htmlFor="auth-confirm">
              <PasscodeField id="auth-confirm" value={confirm} onChange={(value) => setPasscodes(passcode, value)} minLength={8} />
            </Field>
          )}
          {(mismatch || error !== "") && (
            <p role="alert" className="text-sm text-[var(--drovant-impact)]">
              {mismatch ? t.auth.errors.mismatch : error}
            </p>
          )}
          {waiting && (
            <p role="status" className="auth-waiting text-center text-sm text-text-secondary">
              {t.auth.waitingForWorkspace}
            </p>
          )}
          {/* Not disabled while it runs: a disabled button would drop the focus to the page. */}
          <button
            type="submit"
            className={pending ? "btn-impact w-full cursor-progress px-4 py-3 opacity-70" : "btn-impact w-full px-4 py-3"}
            aria-disabled={pending || undefined}
            aria-busy={pending || undefined}
          >
            {mode === "login" ? t.auth.signIn : t.auth.createAccount}
          </button>
        </form>
        <p className="mt-4 text-center text-xs text-text-tertiary">{t.auth.localNote}</p>
      </div>
    </div>
  );
}
