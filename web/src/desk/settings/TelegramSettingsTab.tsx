// The Telegram tab: the API credentials (typed locally, stored on Save or Send code) and the
// account's sign-in through the bridge.
import { useEffect, useRef, useState } from "react";
import type { Dictionary } from "../../i18n";
import { useAppStore } from "../../store";
import { BrandGlyph } from "./BrandGlyph";
import { Collapsible, SecretField, SettingsSection, StatusBadge } from "./parts";
import {
  checkTelegramSignIn,
  focusAfterAction,
  saveTelegramCredentials,
  sendTelegramCode,
  setCode,
  setPhone,
  signInStatusText,
  signInTelegram,
  useTelegramSignIn,
} from "../../telegram/telegramSignIn";

const API_PORTAL_APPS = "https://my.telegram.org/apps";

export function TelegramSettingsTab({ t }: { t: Dictionary }) {
  const language = useAppStore((s) => s.language);
  const storedId = useAppStore((s) => s.integrationConfig.telegramApiId);
  const storedHash = useAppStore((s) => s.integrationConfig.telegramApiHash);
  const [apiId, setApiId] = useState(storedId);
  const [apiHash, setApiHash] = useState(storedHash);
  const flow = useTelegramSignIn((s) => s);
  const [cardOpen, setCardOpen] = useState(!flow.authorized);
  const tg = t.integrations.telegram;
  const haveCredentials = storedId !== "" && storedHash !== "";
  const root = useRef<HTMLDivElement>(null);
  const codeField = () => root.current?.querySelector<HTMLInputElement>("input[autocomplete='one-time-code']");
  const phoneField = () => root.current?.querySelector<HTMLInputElement>(".settings-signin input");

  // Each button disables itself while its request runs, which drops the focus: it comes back where
  // the analyst goes on (the code field once a code is sent, the field to correct after a refusal).
  async function sendCode(button: HTMLElement) {
    const sent = await sendTelegramCode(apiId, apiHash);
    focusAfterAction(button, sent ? codeField() : phoneField());
  }
  async function signIn(button: HTMLElement) {
    const signedIn = await signInTelegram();
    // Signed in, the sign-in form goes and the credentials close: their heading is where it was.
    focusAfterAction(button, signedIn ? root.current?.querySelector<HTMLElement>(".settings-drawer-head") : codeField());
  }

  // The inputs follow the stored credentials whenever those change.
  useEffect(() => setApiId(storedId), [storedId]);
  useEffect(() => setApiHash(storedHash), [storedHash]);

  useEffect(() => {
    void checkTelegramSignIn(useAppStore.getState().integrationConfig);
  }, [storedId, storedHash]);

  useEffect(() => setCardOpen(!flow.authorized), [flow.authorized]);

  const line = signInStatusText(language, flow.status);
  const refused = flow.status !== null && flow.status.refused === true;

  return (
    <div className="settings-tab" ref={root}>
      <div className="flex items-center gap-3">
        <span className="brand-icon-wrap settings-telegram-tile h-10 w-10 shrink-0">
          <BrandGlyph brand="telegram" size={22} />
        </span>
        <div className="min-w-0">
          <h2 className="font-display text-base">{tg.title}</h2>
          <p className="settings-muted text-sm">{tg.subtitle}</p>
        </div>
      </div>

      <SettingsSection title={tg.operationalTitle} description={tg.operationalDesc}>
        <div className="flex flex-wrap gap-2">
          <StatusBadge ok={haveCredentials} label={haveCredentials ? tg.credsReady : tg.credsMissing} />
          <StatusBadge ok={flow.authorized} label={flow.authorized ? tg.sessionReady : tg.sessionMissing} />
        </div>
        {flow.authorized && <p className="settings-status-ok font-mono text-xs">{`${tg.connectedAs} @${flow.userName ?? "user"}`}</p>}
        <p className="settings-muted text-xs">{tg.monitorHint}</p>
      </SettingsSection>

      <Collapsible title={t.integrations.credentials} description={tg.credentialsDesc} open={cardOpen} onToggle={() => setCardOpen((was) => !was)}>
        <SecretField label={tg.apiIdLabel} value={apiId} hint={tg.apiIdHint} mono onChange={setApiId} />
        <SecretField label={tg.apiHashLabel} value={apiHash} hint={tg.apiHashHint} mono onChange={setApiHash} />
        <a className="settings-link" href={API_PORTAL_APPS} target="_blank" rel="noopener noreferrer">
          {tg.getApiLink}
        </a>
        <div>
          <button type="button" className="btn-primary px-3 py-2" onClick={() => void saveTelegramCredentials(apiId, apiHash)}>
            {t.integrations.save}
          </button>
        </div>
        {!flow.authorized && haveCredentials && (
          <div className="settings-signin">
            <p className="settings-muted text-xs">{tg.signInDesc}</p>
            <SecretField label={tg.phoneLabel} value={flow.phone} hint={tg.phoneHint} mono onChange={setPhone} />
            <div className="flex flex-wrap items-center gap-2">
              <button
                type="button"
                className="btn-secondary px-3 py-2"
                disabled={flow.busy !== null}
                onClick={(event) => void sendCode(event.currentTarget)}
              >
                {tg.sendCode}
              </button>
              <div className="surface-input min-w-0 flex-1">
                <input
                  className="w-full px-3 py-2 font-mono text-sm outline-none"
                  value={flow.code}
                  placeholder={tg.codePlaceholder}
                  aria-label={tg.codePlaceholder}
                  autoComplete="one-time-code"
                  onChange={(event) => setCode(event.target.value)}
                />
              </div>
              <button
                type="button"
                className="btn-impact px-3 py-2"
                // Without a code Telegram would take the sign-in for a request of a new one.
                disabled={flow.busy !== null || flow.code.trim() === ""}
                onClick={(event) => void signIn(event.currentTarget)}
              >
                {tg.signIn}
              </button>
            </div>
          </div>
        )}
      </Collapsible>

      {line !== "" &&
        (refused ? (
          <p className="settings-telegram-status settings-telegram-refusal text-xs" role="alert">
            {line}
          </p>
        ) : (
          <p className="settings-telegram-status text-xs" role="status">
            {line}
          </p>
        ))}
    </div>
  );
}
