// The integration configuration held by the store: saving it through the native side, and the
// agent and NVIDIA status the native side reports (its defaults and local copy are in
// session/integrations.ts). The stored configuration is sealed under the desktop account's key,
// not under an analyst's passcode, so it opens before anyone signs in; only a workspace an older
// version sealed under an analyst's passcode opens after that analyst's sign-in. It is therefore
// read again after each sign-in, and a save made before that read fills the fields the page never
// saw from the stored configuration instead of writing blanks over them.
import {
  ensureHermesGateway,
  fetchHermesHealth,
  fetchIntegrationStatus,
  loadIntegrationConfig,
  persistIntegrationConfig,
} from "./client";
import { failureText } from "../native/bridge";
import type { IntegrationConfigPayload } from "../native/commands";
import { getDictionary } from "../i18n";
import { addressFault, integrationKeys, keepLocalIntegrationCopy } from "../session/integrations";
import type { StoreGet, StoreSet } from "../store/helpers";

type SaveOutcome = { ok: true } | { ok: false; error: string };

/** The integration settings' slice of the store. None of these rejects. */
interface IntegrationActions {
  setIntegrationConfig(partial: Partial<IntegrationConfigPayload>): void;
  /** Resolves with the outcome of the native save; status and health are refreshed either way. */
  saveIntegrationConfig(): Promise<SaveOutcome>;
  hydrateIntegrationConfig(): Promise<void>;
  refreshIntegrationStatus(): Promise<void>;
  refreshAgentHealth(): Promise<void>;
  /** Forgets that the stored configuration was read: called when an analyst signs in. */
  markIntegrationConfigUnread(): void;
}

// The store's type carries this slice; the desk installs it.
declare module "../store/types" {
  interface AppActions extends IntegrationActions {}
}

/** The stored configuration's text fields; anything else it holds is not taken. */
function storedFields(stored: unknown): Partial<IntegrationConfigPayload> {
  const out: Partial<IntegrationConfigPayload> = {};
  if (stored === null || typeof stored !== "object") return out;
  const record = stored as Record<string, unknown>;
  for (const key of integrationKeys) if (typeof record[key] === "string") out[key] = record[key];
  return out;
}

export function integrationActions(set: StoreSet, get: StoreGet): IntegrationActions {
  // Whether the stored configuration has been read since the last sign-in. What the native side
  // cannot open yet (sealed under a passcode, before sign-in) it answers as null, which looks the
  // same as "nothing stored".
  let storedRead = false;

  /** Takes what the store holds (or now holds) as saved: the local copy follows it, never the fields being typed. */
  function keepSaved(saved: IntegrationConfigPayload): void {
    keepLocalIntegrationCopy(saved);
    set({ savedIntegrationConfig: saved });
  }

  async function refreshStatusAndHealth(): Promise<void> {
    await get().refreshIntegrationStatus();
    await get().refreshAgentHealth();
  }

  /** Fills every empty field of the page's configuration from the stored one, read now. */
  async function fillFromStored(): Promise<void> {
    let stored: IntegrationConfigPayload | null;
    try {
      stored = await loadIntegrationConfig();
    } catch {
      return;
    }
    storedRead = true;
    const fields = storedFields(stored);
    if (stored !== null) keepSaved({ ...get().savedIntegrationConfig, ...fields });
    const config = { ...get().integrationConfig };
    let changed = false;
    for (const key of integrationKeys) {
      const value = fields[key];
      if (config[key] === "" && value !== undefined && value !== "") {
        config[key] = value;
        changed = true;
      }
    }
    if (changed) set({ integrationConfig: config });
  }

  return {
    // The local copy is written when the configuration is saved or read, never per keystroke: an
    // address typed as far as its password, before the `@`, cannot be told from a host and port.
    setIntegrationConfig: (partial) => set({ integrationConfig: { ...get().integrationConfig, ...partial } }),

    saveIntegrationConfig: async () => {
      if (!storedRead) await fillFromStored();
      // Surrounding white space is no part of an address (a paste often brings it).
      const typed = get().integrationConfig;
      const config = { ...typed, hermesGatewayUrl: typed.hermesGatewayUrl.trim(), nvidiaNimEndpoint: typed.nvidiaNimEndpoint.trim() };
      if (config.hermesGatewayUrl !== typed.hermesGatewayUrl || config.nvidiaNimEndpoint !== typed.nvidiaNimEndpoint)
        set({ integrationConfig: config });
      // An address that parsers would read as another host, or as none, is refused before anything
      // is written: no local copy, no store, no status and no request.
      const texts = getDictionary(get().language).integrations;
      for (const address of [config.hermesGatewayUrl, config.nvidiaNimEndpoint]) {
        const fault = addressFault(address);
        if (fault !== null) return { ok: false, error: fault === "passwordNotEncoded" ? texts.passwordNotEncoded : texts.addressNotValid };
      }
      let outcome: SaveOutcome;
      try {
        await persistIntegrationConfig(config);
        keepSaved(config);
        outcome = { ok: true };
        try {
          await ensureHermesGateway(config);
        } catch {
          // The gateway's readiness is shown by the status and health that follow.
        }
      } catch (error) {
        outcome = { ok: false, error: failureText(error) };
      }
      await refreshStatusAndHealth();
      return outcome;
    },

    hydrateIntegrationConfig: async () => {
      try {
        const stored = await loadIntegrationConfig();
        if (stored !== null) {
          storedRead = true;
          const config = { ...get().integrationConfig, ...storedFields(stored) };
          set({ integrationConfig: config });
          keepSaved(config);
          try {
            await ensureHermesGateway(config);
          } catch {
            // Ignored: status and health below tell whether the gateway answers.
          }
        }
      } catch {
        // A failed load keeps the configuration the page holds.
      }
      await refreshStatusAndHealth();
    },

    refreshIntegrationStatus: async () => {
      try {
        // Asked about what is saved, never about fields still being typed.
        const status = await fetchIntegrationStatus(get().savedIntegrationConfig);
        set({ integrationStatus: status, hermesOnline: status.hermesOnline === true, nvidiaReady: status.nemotronViaHermes === true });
      } catch {
        set({ integrationStatus: null, nvidiaReady: false });
      }
    },

    refreshAgentHealth: async () => {
      try {
        const health = await fetchHermesHealth();
        set({ hermesOnline: health.online === true });
      } catch {
        set({ hermesOnline: false });
      }
    },

    markIntegrationConfigUnread: () => {
      storedRead = false;
    },
  };
}
