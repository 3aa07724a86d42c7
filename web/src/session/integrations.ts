// What the page keeps of the integration configuration outside the secure store: the built-in
// defaults and a local copy of the two addresses. Secrets never reach local storage, and a copy
// left by an older page is dropped.
import { isDesktopShell } from "../native/bridge";
import type { IntegrationConfigPayload } from "../native/commands";
import { isRecord } from "../native/untrusted";
import { readStorage, removeStorage, StorageKeys, writeStorage } from "./storage";

export const SECRETS_VERSION = "2026-hosted-hermes";

export const integrationKeys = [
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

const isSecretKey = (key: string): boolean => (secretKeys as readonly string[]).includes(key);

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
