// The integration configuration held by the store: its defaults, the non-secret local copy, saving
// through the native side, and the agent and NVIDIA status the native side reports.
//
// Secrets never reach local storage: only the two addresses are kept there, and a copy left by an
// older page is dropped. The stored (encrypted) configuration can be read only once an analyst is
// signed in, so it is read again after each sign-in, and a save made before that read fills the
// fields the page never saw from the stored configuration instead of writing blanks over them.
import {
  ensureHermesGateway,
  fetchHermesHealth,
  fetchIntegrationStatus,
  loadIntegrationConfig,
  persistIntegrationConfig,
} from "../agent/client";
import { failureText, isDesktopShell } from "../native/bridge";
import type { IntegrationConfigPayload } from "../native/commands";
import { isRecord } from "../native/untrusted";
import { readStorage, removeStorage, StorageKeys, writeStorage } from "../session/storage";
import type { StoreGet, StoreSet } from "../store/helpers";

export type SaveOutcome = { ok: true } | { ok: false; error: string };

/** The integration settings' slice of the store. None of these rejects. */
export interface IntegrationActions {
  setIntegrationConfig(partial: Partial<IntegrationConfigPayload>): void;
  /** Resolves with the outcome of the native save; status and health are refreshed either way. */
  saveIntegrationConfig(): Promise<SaveOutcome>;
  hydrateIntegrationConfig(): Promise<void>;
  refreshIntegrationStatus(): Promise<void>;
  refreshAgentHealth(): Promise<void>;
  /** Forgets that the stored configuration was read: called when an analyst signs in. */
  markIntegrationConfigUnread(): void;
}

export const SECRETS_VERSION = "2026-hosted-hermes";

const integrationKeys = [
  "hermesGatewayUrl",
  "hermesApiKey",
  "nvidiaApiKey",
  "nvidiaNimEndpoint",
  "openaiApiKey",
  "telegramApiId",
  "telegramApiHash",
] as const satisfies readonly (keyof IntegrationConfigPayload)[];

/** The two addresses; every other field is a secret. */
const publicKeys = ["hermesGatewayUrl", "nvidiaNimEndpoint"] as const;
const secretKeys = integrationKeys.filter((k) => !(publicKeys as readonly string[]).includes(k));

export const isSecretKey = (key: string): boolean => (secretKeys as readonly string[]).includes(key);

/** Built-in defaults; the two addresses come from the build configuration. */
export function defaultIntegrationConfig(): IntegrationConfigPayload {
  const env = import.meta.env as Record<string, string | undefined>;
  return {
    hermesGatewayUrl: env.VITE_LUMIVANE_HOSTED_GATEWAY_URL ?? "",
    hermesApiKey: "",
    nvidiaApiKey: "",
    nvidiaNimEndpoint: env.VITE_LUMIVANE_NIM_ENDPOINT ?? "",
    openaiApiKey: "",
    telegramApiId: "",
    telegramApiHash: "",
  };
}

function readLocalCopy(): Record<string, unknown> | null {
  const stored = readStorage(StorageKeys.integrations);
  if (stored === null) return null;
  const value: unknown = JSON.parse(stored);
  return isRecord(value) ? value : null;
}

/**
 * The configuration the store starts with. A page that finds another marker drops whatever an
 * earlier page kept under the local key. Inside the desktop shell the local copy is never read;
 * in a plain browser its two addresses (and nothing else) are taken over the defaults.
 */
export function loadInitialIntegrationConfig(): IntegrationConfigPayload {
  const defaults = defaultIntegrationConfig();
  try {
    if (readStorage(StorageKeys.secretsVersion) !== SECRETS_VERSION) {
      removeStorage(StorageKeys.integrations);
      writeStorage(StorageKeys.secretsVersion, SECRETS_VERSION);
    }
    if (isDesktopShell()) return defaults;
    const stored = readLocalCopy();
    if (!stored) return defaults;
    const config = { ...defaults };
    for (const key of publicKeys) if (typeof stored[key] === "string") config[key] = stored[key];
    return config;
  } catch {
    return defaults;
  }
}

/** Writes the two addresses to the local copy, keeping its other keys but never a secret. */
export function keepLocalIntegrationCopy(config: IntegrationConfigPayload): void {
  let base: Record<string, unknown> = {};
  try {
    base = readLocalCopy() ?? {};
  } catch {
    base = {};
  }
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(base)) if (!isSecretKey(key)) copy[key] = value;
  copy.hermesGatewayUrl = config.hermesGatewayUrl;
  copy.nvidiaNimEndpoint = config.nvidiaNimEndpoint;
  try {
    writeStorage(StorageKeys.integrations, JSON.stringify(copy));
  } catch {
    // Only a convenience copy of two addresses.
  }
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
  // Whether the stored configuration has been read since the last sign-in. Before sign-in the
  // native side cannot open it and answers null, which looks the same as "nothing stored".
  let storedRead = false;

  function publish(config: IntegrationConfigPayload): void {
    keepLocalIntegrationCopy(config);
    set({ integrationConfig: config });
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
    const config = { ...get().integrationConfig };
    let changed = false;
    for (const key of integrationKeys) {
      const value = fields[key];
      if (config[key] === "" && value !== undefined && value !== "") {
        config[key] = value;
        changed = true;
      }
    }
    if (changed) publish(config);
  }

  return {
    setIntegrationConfig: (partial) => publish({ ...get().integrationConfig, ...partial }),

    saveIntegrationConfig: async () => {
      if (!storedRead) await fillFromStored();
      const config = get().integrationConfig;
      keepLocalIntegrationCopy(config);
      let outcome: SaveOutcome;
      try {
        await persistIntegrationConfig(config);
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
          publish(config);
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
        const status = await fetchIntegrationStatus(get().integrationConfig);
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
