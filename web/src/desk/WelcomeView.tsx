import { useEffect, useRef, useState, type FormEvent } from "react";
import { ArrowRight } from "lucide-react";
import { useAppStore } from "../store";
import { BrandMark } from "../ui/BrandMark";
import { useDictionary } from "../ui/useDictionary";

export function WelcomeView() {
  const t = useDictionary();
  const sessions = useAppStore((s) => s.sessions);
  const { createSession, selectSession } = useAppStore.getState();
  const [name, setName] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  // The map's own order, not the sidebar's.
  const existing = Object.values(sessions)
    .filter((s) => s.archived !== true)
    .slice(0, 4);

  function submit(event: FormEvent) {
    event.preventDefault();
    const trimmed = name.trim();
    if (trimmed === "") return;
    createSession(trimmed);
    setName("");
  }

  return (
    <div className="flex h-full w-full flex-col items-center overflow-y-auto px-6 py-16">
      <div className="flex w-full max-w-md flex-col gap-6">
        <div className="flex flex-col items-center gap-3 text-center">
          <BrandMark size={56} />
          <h1 className="font-display text-xl">{t.sessions.nameSessionTitle}</h1>
          <p className="text-sm text-text-secondary">{t.sessions.welcomeBody}</p>
        </div>
        <form className="surface-card flex flex-col gap-3 p-5" onSubmit={submit}>
          <label htmlFor="welcome-name" className="drovant-label">
            {t.sessions.nameLabel}
          </label>
          <div className="surface-input">
            <input
              id="welcome-name"
              ref={input}
              className="w-full px-3 py-2 text-sm outline-none"
              placeholder={t.sessions.namePlaceholder}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </div>
          <button type="submit" className="btn-primary w-full px-4 py-3" disabled={name.trim() === ""}>
            {t.sessions.createSession}
            <ArrowRight size={14} />
          </button>
          <p className="text-xs text-text-tertiary">{t.sessions.isolationNote}</p>
        </form>
        {existing.length > 0 && (
          <section className="flex flex-col gap-2">
            <h2 className="drovant-label">{t.sessions.orSelectExisting}</h2>
            {existing.map((session) => (
              <button
                key={session.id}
                type="button"
                className="lv-session-card w-full px-3 py-2.5 text-left text-sm font-medium"
                onClick={() => selectSession(session.id)}
              >
                {session.title}
              </button>
            ))}
          </section>
        )}
      </div>
    </div>
  );
}
