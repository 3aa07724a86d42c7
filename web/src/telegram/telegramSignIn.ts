// The Telegram sign-in of the settings dialog. Its state lives here rather than in the tab, so a
// code sent stays usable (its hash kept) until the sign-in ends, even when the analyst leaves the
// tab or closes the dialog meanwhile, and a reply that arrives after the tab closed still lands.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { translate, type TextKey } from "../i18n";
import { failureText } from "../native/bridge";
import type { IntegrationConfigPayload } from "../native/commands";
import { useAppStore } from "../store";
import { fetchTelegramStatus, telegramSendCode, telegramSignIn } from "./client";
import { readFailure } from "./refusals";

/** A line of the sign-in: a dictionary text (with its values) or a text as it came; a refusal is
 *  `refused`, and shows as one. */
export type SignInStatus =
  | { key: TextKey; params?: Record<string, string>; refused?: boolean }
  | { text: string; refused?: boolean }
  | null;

/** What the desk knows of the account's sign-in: not asked yet, being asked (nothing known yet),
 *  known (`authorized` says it), or the question failed with nothing known (`checkFailure` says why). */
export type SignInCheck = "unknown" | "checking" | "known" | "failed";

interface TelegramSignInState {
  phone: string;
  code: string;
  phoneCodeHash: string;
  busy: "code" | "signin" | null;
  status: SignInStatus;
  authorized: boolean;
  userName: string | null;
  check: SignInCheck;
  checkFailure: SignInStatus;
}

const initial: TelegramSignInState = {
  phone: "",
  code: "",
  phoneCodeHash: "",
  busy: null,
  status: null,
  authorized: false,
  userName: null,
  check: "unknown",
  checkFailure: null,
};

export const telegramSignInStore = createStore<TelegramSignInState>()(() => ({ ...initial }));

export function useTelegramSignIn<T>(selector: (state: TelegramSignInState) => T): T {
  return useStore(telegramSignInStore, selector);
}

const set = (patch: Partial<TelegramSignInState>) => telegramSignInStore.setState(patch);
/** A failure as the status line shows it: a refusal the bridge named follows the display language. */
const failed = (error: unknown): SignInStatus => {
  const { key, text, params } = readFailure(failureText(error));
  return key ? { key, params, refused: true } : { text, refused: true };
};
const hashOf = (reply: unknown): string => {
  const hash = reply !== null && typeof reply === "object" ? (reply as Record<string, unknown>).phoneCodeHash : undefined;
  return typeof hash === "string" ? hash : "";
};

/** A sign-in line in `language`. */
export function signInStatusText(language: string, status: SignInStatus): string {
  if (status === null) return "";
  return "key" in status ? translate(language, status.key, status.params) : status.text;
}

/**
 * Gives the focus to `to` when the action that disabled or removed the focused control has ended
 * and left the focus nowhere (on the page's body, or still on that control, now disabled or gone);
 * focus the analyst moved elsewhere meanwhile stays where it is.
 */
export function focusAfterAction(from: Element | null, to: HTMLElement | null | undefined): void {
  if (!to || !to.isConnected) return;
  const active = document.activeElement;
  const stranded = active === null || active === document.body || (from !== null && active === from);
  if (stranded) to.focus();
}

export function resetTelegramSignIn(): void {
  telegramSignInStore.setState({ ...initial }, true);
  checks += 1; // a check still on its way from before answers nothing now
}

export const setPhone = (phone: string) => set({ phone });
export const setCode = (code: string) => set({ code });

// Only the newest sign-in check may change the state: an older answer is stale.
let checks = 0;

/** Asks the bridge whether the account is signed in; without both credentials it is not. */
export async function checkTelegramSignIn(config: IntegrationConfigPayload): Promise<void> {
  const check = ++checks;
  if (config.telegramApiId === "" || config.telegramApiHash === "") {
    set({ authorized: false, userName: null, check: "known", checkFailure: null });
    return;
  }
  // What is known stays shown while it is asked again; until something is known, the asking shows.
  if (telegramSignInStore.getState().check !== "known") set({ check: "checking" });
  try {
    const status = await fetchTelegramStatus(config);
    if (check === checks) set({ authorized: status.authorized === true, userName: status.username ?? null, check: "known", checkFailure: null });
  } catch (error) {
    // A failed check changes nothing known; with nothing known, it says that it could not ask,
    // never that the account is not signed in.
    if (check === checks && telegramSignInStore.getState().check !== "known") set({ check: "failed", checkFailure: failed(error) });
  }
}

/** Publishes and saves the two credentials; the status line tells whether the save went through. */
async function storeCredentials(apiId: string, apiHash: string): Promise<boolean> {
  const app = useAppStore.getState();
  app.setIntegrationConfig({ telegramApiId: apiId, telegramApiHash: apiHash });
  const outcome = await useAppStore.getState().saveIntegrationConfig();
  if (!outcome.ok) set({ status: { text: outcome.error, refused: true } });
  return outcome.ok;
}

export async function saveTelegramCredentials(apiId: string, apiHash: string): Promise<void> {
  if (await storeCredentials(apiId, apiHash)) set({ status: { key: "integrations.telegram.credsSaved" } });
}

/** Asks Telegram for a login code; resolves whether it was sent (false also when one is under way). */
export async function sendTelegramCode(apiId: string, apiHash: string): Promise<boolean> {
  if (telegramSignInStore.getState().busy !== null) return false;
  set({ busy: "code" });
  try {
    // Credentials that could not be stored would be lost with a session made from them.
    if (!(await storeCredentials(apiId, apiHash))) return false;
    const reply = await telegramSendCode(useAppStore.getState().integrationConfig, telegramSignInStore.getState().phone);
    set({ phoneCodeHash: hashOf(reply), status: { key: "integrations.telegram.codeSent" } });
    return true;
  } catch (error) {
    set({ status: failed(error) });
    return false;
  } finally {
    set({ busy: null });
  }
}

/** Signs in with the code entered; resolves whether the account is signed in now. */
export async function signInTelegram(): Promise<boolean> {
  const { busy, phone, code, phoneCodeHash } = telegramSignInStore.getState();
  if (busy !== null || code.trim() === "") return false;
  set({ busy: "signin" });
  try {
    const config = useAppStore.getState().integrationConfig;
    try {
      await telegramSignIn(config, phone, code, phoneCodeHash);
    } catch (error) {
      // The code hash stays: the analyst may correct the code and try again.
      set({ status: failed(error) });
      return false;
    }
    checks++; // a check still under way predates the sign-in
    set({ authorized: true, check: "known", checkFailure: null, code: "", phoneCodeHash: "", status: { key: "integrations.telegram.signedIn" } });
    try {
      const status = await fetchTelegramStatus(config);
      set({ userName: status.username ?? null });
    } catch (error) {
      set({ status: failed(error) });
    }
    return true;
  } finally {
    set({ busy: null });
  }
}
