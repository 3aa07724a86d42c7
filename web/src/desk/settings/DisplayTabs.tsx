// The settings tabs that change how the desk looks and who is signed in, and the two reading tabs.
import { Check, LayoutGrid, LogOut, Shield } from "lucide-react";
import { useAuthStore, authStore } from "../../auth/store";
import { graphStyles, themeSwatches, type ThemeId } from "../../graph";
import { translate, type Dictionary, type Language } from "../../i18n";
import { useAppStore } from "../../store";
import { BrandMark } from "../../ui/BrandMark";
import { SettingsSection } from "./parts";

function TabHeading({ title, text }: { title: string; text?: string }) {
  return (
    <header className="flex flex-col gap-1">
      <h2 className="font-display text-base">{title}</h2>
      {text && <p className="settings-muted text-sm">{text}</p>}
    </header>
  );
}

function Chosen() {
  return <Check size={16} className="text-accent shrink-0" aria-hidden />;
}

export function AppearanceTab({ t, theme, onThemeChange }: { t: Dictionary; theme: string; onThemeChange(theme: ThemeId): void }) {
  return (
    <div className="settings-tab">
      <TabHeading title={t.settings.appearance} text={t.settings.appearanceDesc} />
      <div className="flex flex-col gap-2" role="radiogroup" aria-label={t.settings.appearance}>
        {themeSwatches.map(({ id, swatches }) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={theme === id}
            className={`settings-choice ${theme === id ? "theme-card-active" : ""}`}
            onClick={() => onThemeChange(id)}
          >
            <span className="settings-swatches" aria-hidden>
              {swatches.map((colour) => (
                <span key={colour} style={{ background: colour }} />
              ))}
            </span>
            <span className="min-w-0 flex-1 text-left">
              <span className="block text-sm font-medium">{t.themes[id].name}</span>
              <span className="settings-muted block truncate text-xs">{t.themes[id].desc}</span>
            </span>
            {theme === id && <Chosen />}
          </button>
        ))}
      </div>
    </div>
  );
}

const languageChoices: readonly { id: Language; name: string }[] = [
  { id: "en", name: "English" },
  { id: "pt", name: "Português (BR)" },
];

export function LanguageTab(props: { t: Dictionary; language: string; onLanguageChange(language: Language): void }) {
  const { t, language, onLanguageChange } = props;
  return (
    <div className="settings-tab">
      <TabHeading title={t.settings.language} text={t.settings.languageDesc} />
      <div className="grid grid-cols-2 gap-2" role="radiogroup" aria-label={t.settings.language}>
        {languageChoices.map(({ id, name }) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={language === id}
            className={`settings-choice ${language === id ? "theme-card-active" : ""}`}
            onClick={() => onLanguageChange(id)}
          >
            <span className="flex-1 text-left text-sm font-medium">{name}</span>
            {language === id && <Chosen />}
          </button>
        ))}
      </div>
    </div>
  );
}

function roleText(t: Dictionary, role: string): string {
  const roles = t.auth.roles as Record<string, string>;
  return Object.prototype.hasOwnProperty.call(roles, role) ? roles[role] : "";
}

export function AccountTab({ t }: { t: Dictionary }) {
  const user = useAuthStore((s) => s.user);
  const signingOut = useAuthStore((s) => s.signingOut && s.signOutRefused === null);
  if (!user) return null;
  return (
    <div className="settings-tab">
      <div className="flex items-center gap-3">
        <span className="brand-icon-wrap h-10 w-10 shrink-0">
          <Shield size={18} aria-hidden />
        </span>
        <div className="min-w-0">
          <h2 className="truncate text-base font-semibold">{user.name}</h2>
          <p className="settings-muted truncate text-sm">{user.email}</p>
        </div>
      </div>
      <div className="drovant-frame flex flex-col gap-2 p-4">
        <div className="settings-status-row">
          <span className="settings-muted text-xs">{t.auth.roleLabel}</span>
          <span className="text-sm">{roleText(t, user.role)}</span>
        </div>
        <div className="settings-status-row">
          <span className="settings-muted text-xs">{t.auth.operatorId}</span>
          <span className="settings-status-value">{user.id}</span>
        </div>
      </div>
      <button
        type="button"
        className="btn-secondary w-full px-3 py-2 aria-disabled:opacity-60"
        aria-disabled={signingOut || undefined}
        onClick={() => void authStore.getState().logout()}
      >
        <LogOut size={14} aria-hidden />
        {signingOut ? t.auth.signingOut : t.auth.signOut}
      </button>
      <p className="settings-muted text-xs">{t.auth.accountNote}</p>
    </div>
  );
}

export function GraphTab({ t }: { t: Dictionary }) {
  const language = useAppStore((s) => s.language);
  const current = useAppStore((s) => s.graphStyle);
  const setGraphStyle = useAppStore((s) => s.setGraphStyle);
  return (
    <div className="settings-tab">
      <TabHeading title={t.graph.title} text={t.graph.desc} />
      <div className="flex flex-col gap-2" role="radiogroup" aria-label={t.graph.title}>
        {graphStyles.map((style) => {
          const chosen = style.id === current;
          return (
            <button
              key={style.id}
              type="button"
              role="radio"
              aria-checked={chosen}
              className={`settings-choice items-start ${chosen ? "theme-card-active" : ""}`}
              onClick={() => setGraphStyle(style.id)}
            >
              <span className={`settings-graph-tile ${chosen ? "settings-graph-tile-active" : ""}`} aria-hidden>
                <LayoutGrid size={18} strokeWidth={1.75} />
              </span>
              <span className="min-w-0 flex-1 text-left">
                <span className="block text-sm font-medium">{translate(language, style.name)}</span>
                <span className="settings-muted block text-xs">{translate(language, style.description)}</span>
                <span className="settings-muted mt-1 block font-mono text-[10px]">{style.inspiration}</span>
              </span>
              {chosen && <Chosen />}
            </button>
          );
        })}
      </div>
      <p className="settings-muted text-xs">{t.graph.layoutNote}</p>
    </div>
  );
}

const guides = ["hermes", "nvidia", "telegram", "openai"] as const;

export function SetupTab({ t }: { t: Dictionary }) {
  return (
    <div className="settings-tab">
      <TabHeading title={t.setup.title} text={t.setup.intro} />
      {guides.map((id) => {
        const guide = t.setup[id] as { title: string; desc: string; steps: readonly string[]; link?: { label: string; url: string }; env?: string };
        return (
          <SettingsSection key={id} title={guide.title} description={guide.desc}>
            <ol className="flex flex-col gap-1.5">
              {guide.steps.map((step, i) => (
                <li key={i} className="flex gap-2 text-sm">
                  <span className="settings-step-number">{String(i + 1).padStart(2, "0")}</span>
                  <span className="min-w-0 [overflow-wrap:anywhere]">{step}</span>
                </li>
              ))}
            </ol>
            {guide.link && (
              <a className="settings-link" href={guide.link.url} target="_blank" rel="noopener noreferrer">
                {`${guide.link.label} →`}
              </a>
            )}
            {guide.env && <pre className="settings-env">{guide.env}</pre>}
          </SettingsSection>
        );
      })}
    </div>
  );
}

export function AboutTab({ t }: { t: Dictionary }) {
  return (
    <div className="settings-tab">
      <div className="flex items-center gap-4">
        <span className="brand-icon-wrap h-14 w-14 shrink-0">
          <BrandMark size={36} />
        </span>
        <div className="min-w-0">
          <h2 className="font-display text-xl">Lumivane</h2>
          <p className="settings-muted text-sm">{t.settings.aboutTagline}</p>
        </div>
      </div>
      <div className="surface-card flex flex-col gap-3 p-4">
        <p className="text-sm">{t.settings.aboutDesc}</p>
        <ul className="flex list-disc flex-col gap-1 pl-5 text-sm">
          {t.settings.aboutFeatures.map((feature, i) => (
            <li key={i}>{feature}</li>
          ))}
        </ul>
      </div>
      <p className="settings-muted text-xs">{`${t.settings.aboutStudio} · ${t.settings.version}`}</p>
    </div>
  );
}
