import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { BookOpen, Info, Languages, LayoutGrid, Palette, User, X } from "lucide-react";
import type { ThemeId } from "../../graph";
import type { Dictionary, Language } from "../../i18n";
import { useDictionary } from "../../ui/useDictionary";
import { useAppStore, type SettingsTabId } from "../../store";
import { DialogFrame } from "../../ui/DialogFrame";
import { BrandGlyph } from "./BrandGlyph";
import { AboutTab, AccountTab, AppearanceTab, GraphTab, LanguageTab, SetupTab } from "./DisplayTabs";
import { HermesTab, NvidiaTab } from "./IntegrationTabs";
import { TelegramSettingsTab } from "./TelegramSettingsTab";
import { resetTelegramSignIn } from "../../telegram/telegramSignIn";
import "./settings.css";

const line = { size: 15, strokeWidth: 1.75, "aria-hidden": true } as const;

/** The dialog's tabs, in order, with their icons. */
const settingsTabs: readonly { id: SettingsTabId; icon: ReactNode }[] = [
  { id: "appearance", icon: <Palette {...line} /> },
  { id: "language", icon: <Languages {...line} /> },
  { id: "account", icon: <User {...line} /> },
  { id: "graph", icon: <LayoutGrid {...line} /> },
  { id: "hermes", icon: <BrandGlyph brand="hermes" /> },
  { id: "nvidia", icon: <BrandGlyph brand="nvidia" /> },
  { id: "telegram", icon: <BrandGlyph brand="telegram" /> },
  { id: "setup", icon: <BookOpen {...line} /> },
  { id: "about", icon: <Info {...line} /> },
];

interface Props {
  open: boolean;
  tab: SettingsTabId;
  theme: string;
  language: string;
  onTabChange(tab: SettingsTabId): void;
  onThemeChange(theme: ThemeId): void;
  onLanguageChange(language: Language): void;
  onClose(): void;
}

/** The settings dialog as the page root mounts it: open state, tab and display settings from the store. */
export function SettingsDialog() {
  const open = useAppStore((s) => s.settingsOpen);
  const tab = useAppStore((s) => s.settingsTab);
  const theme = useAppStore((s) => s.theme);
  const language = useAppStore((s) => s.language);
  const store = useAppStore.getState();
  // Mounted for the signed-in life of the page: a sign-out ends any Telegram sign-in under way.
  useEffect(() => () => resetTelegramSignIn(), []);
  return (
    <SettingsDialogView
      open={open}
      tab={tab}
      theme={theme}
      language={language}
      onTabChange={store.setSettingsTab}
      onThemeChange={store.setTheme}
      onLanguageChange={store.setLanguage}
      onClose={store.closeSettings}
    />
  );
}

function TabContent({ tab, t, props }: { tab: SettingsTabId; t: Dictionary; props: Props }) {
  switch (tab) {
    case "appearance":
      return <AppearanceTab t={t} theme={props.theme} onThemeChange={props.onThemeChange} />;
    case "language":
      return <LanguageTab t={t} language={props.language} onLanguageChange={props.onLanguageChange} />;
    case "account":
      return <AccountTab t={t} />;
    case "graph":
      return <GraphTab t={t} />;
    case "hermes":
      return <HermesTab t={t} />;
    case "nvidia":
      return <NvidiaTab t={t} />;
    case "telegram":
      return <TelegramSettingsTab t={t} />;
    case "setup":
      return <SetupTab t={t} />;
    case "about":
      return <AboutTab t={t} />;
    default:
      return null;
  }
}

function SettingsDialogView(props: Props) {
  const { open, tab, theme, onTabChange, onClose } = props;
  const t = useDictionary();
  // Focus starts on the open tab; the tabs are one stop for Tab, the arrow keys move between them.
  const openTab = useRef<HTMLButtonElement>(null);

  function onTabKey(event: KeyboardEvent<HTMLDivElement>) {
    const at = settingsTabs.findIndex((entry) => entry.id === tab);
    const last = settingsTabs.length - 1;
    const next: Record<string, number> = {
      ArrowDown: at >= last ? 0 : at + 1,
      ArrowRight: at >= last ? 0 : at + 1,
      ArrowUp: at <= 0 ? last : at - 1,
      ArrowLeft: at <= 0 ? last : at - 1,
      Home: 0,
      End: last,
    };
    if (!Object.prototype.hasOwnProperty.call(next, event.key)) return;
    event.preventDefault();
    const id = settingsTabs[next[event.key]].id;
    onTabChange(id);
    event.currentTarget.querySelector<HTMLElement>(`#settings-tab-${id}`)?.focus();
  }

  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      portalTheme={theme}
      initialFocus={openTab}
      backdropClassName="session-modal-backdrop"
      backdropTestId="settings-backdrop"
      frameClassName="settings-frame"
      panelClassName="settings-panel surface-card"
      labelledBy="settings-title"
      from={{ scale: 0.97, y: 12 }}
      duration={0.2}
      ease="easeOut"
    >
      <nav className="settings-sidebar" aria-label={t.settings.title}>
        <h2 id="settings-title" className="font-display px-3 pb-3 text-sm">
          {t.settings.title}
        </h2>
        <div role="tablist" aria-orientation="vertical" className="flex flex-col gap-1" onKeyDown={onTabKey}>
          {settingsTabs.map(({ id, icon }) => (
            <button
              key={id}
              type="button"
              role="tab"
              ref={tab === id ? openTab : undefined}
              tabIndex={tab === id ? 0 : -1}
              id={`settings-tab-${id}`}
              aria-selected={tab === id}
              aria-controls="settings-tabpanel"
              className={`nav-item settings-nav-item ${tab === id ? "nav-item-active" : ""}`}
              onClick={() => onTabChange(id)}
            >
              {icon}
              <span className="truncate">{t.settings.tabs[id]}</span>
            </button>
          ))}
        </div>
      </nav>
      <div className="settings-main">
        <div className="settings-topbar">
          <button type="button" className="icon-button" aria-label={t.settings.close} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div id="settings-tabpanel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`} className="settings-content">
          <TabContent tab={tab} t={t} props={props} />
        </div>
      </div>
    </DialogFrame>
  );
}
