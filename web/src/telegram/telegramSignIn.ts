// The Telegram sign-in of the settings dialog. Its state lives here rather than in the tab, so a
// code sent stays usable (its hash kept) until the sign-in ends, even when the analyst leaves the
// tab or closes the dialog meanwhile, and a reply that arrives after the tab closed still lands.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { TextKey } from "../i18n";
import { failureText } from "../native/bridge";
import type { IntegrationConfigPayload } from "../native/commands";
import { useAppStore } from "../store";
import { fetchTelegramStatus, telegramSendCode, telegramSignIn } from "./client";
import { readFailure } from "./refusals";

export type SignInStatus = { key: TextKey } | { text: string } | null;

interface TelegramSignInState {
  phone: string;
  code: string;
  phoneCodeHash: string;
  busy: "code" | "signin" | null;
  status: SignInStatus;
  authorized: boolean;
  userName: string | null;
}

const initial: TelegramSignInState = {
  phone: "",
  code: "",
  phoneCodeHash: "",
  busy: null,
  status: null,
  authorized: false,
  userName: null,
};

export const telegramSignInStore = createStore<TelegramSignInState>()(() => ({ ...initial }));

export function useTelegramSignIn<T>(selector: (state: TelegramSignInState) => T): T {
  return useStore(telegramSignInStore, selector);
}

const set = (patch: Partial<TelegramSignInState>) => telegramSignInStore.setState(patch);
/** A failure as the status line shows it: a refusal the bridge named follows the display language. */
const failed = (error: unknown): SignInStatus => {
  const { key, text } = readFailure(failureText(error));
  return key ? { key } : { text };
};
const hashOf = (reply: unknown): string => {
  const hash = reply !== null && typeof reply === "object" ? (reply as Record<string, unknown>).phoneCodeHash : undefined;
  return typeof hash === "string" ? hash : "";
};

export function resetTelegramSignIn(): void {
  telegramSignInStore.setState({ ...initial }, true);
  checks = 0;
}

export const setPhone = (phone: string) => set({ phone });
export const setCode = (code: string) => set({ code });

// Only the newest sign-in check may change the state: an older answer is stale.
let checks = 0;

/** Asks the bridge whether the account is signed in; without both credentials it is not. */
export async function checkTelegramSignIn(config: IntegrationConfigPayload): Promise<void> {
  const check = ++checks;
  if (config.telegramApiId === "" || config.telegramApiHash === "") {
    set({ authorized: false, userName: null });
    return;
  }
  try {
    const status = await fetchTelegramStatus(config);
    if (check === checks) set({ authorized: status.authorized === true, userName: status.username ?? null });
  } catch {
    // A failed check leaves the tab as it was.
  }
}

/** Publishes and saves the two credentials; the status line tells whether the save went through. */
async function storeCredentials(apiId: string, apiHash: string): Promise<boolean> {
  const app = useAppStore.getState();
  app.setIntegrationConfig({ telegramApiId: apiId, telegramApiHash: apiHash });
  const outcome = await useAppStore.getState().saveIntegrationConfig();
  if (!outcome.ok) set({ status: { text: outcome.error } });
  return outcome.ok;
}

export async function saveTelegramCredentials(apiId: string, apiHash: string): Promise<void> {
  if (await storeCredentials(apiId, apiHash)) set({ status: { key: "integrations.telegram.credsSaved" } });
}

export async function sendTelegramCode(apiId: string, apiHash: string): Promise<void> {
  if (telegramSignInStore.getState().busy !== null) return;
  set({ busy: "code" });
  try {
    // Credentials that could not be stored would be lost with a session made from them.
    if (!(await storeCredentials(apiId, apiHash))) return;
    const reply = await telegramSendCode(useAppStore.getState().integrationConfig, telegramSignInStore.getState().phone);
    set({ phoneCodeHash: hashOf(reply), status: { key: "integrations.telegram.codeSent" } });
  } catch (error) {
    set({ status: failed(error) });
  } finally {
    set({ busy: null });
  }
}

export async function signInTelegram(): Promise<void> {
  const { busy, phone, code, phoneCodeHash } = telegramSignInStore.getState();
  if (busy !== null || code.trim() === "") return;
  set({ busy: "signin" });
  try {
    const config = useAppStore.getState().integrationConfig;
    try {
      await telegramSignIn(config, phone, code, phoneCodeHash);
    } catch (error) {
      // The code hash stays: the analyst may correct the code and try again.
      set({ status: failed(error) });
      return;
    }
    checks++; // a check still under way predates the sign-in
    set({ authorized: true, code: "", phoneCodeHash: "", status: { key: "integrations.telegram.signedIn" } });
    try {
      const status = await fetchTelegramStatus(config);
      set({ userName: status.username ?? null });
    } catch (error) {
      set({ status: failed(error) });
    }
  } finally {
    set({ busy: null });
  }
}
