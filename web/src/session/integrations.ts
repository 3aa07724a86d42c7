// What the page keeps of the integration configuration outside the secure store: the built-in
// defaults and a local copy of the two addresses. Secrets never reach local storage (nor the
// password an address may carry), and a copy left by an older page is dropped or cleaned.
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
type PublicKey = (typeof publicKeys)[number];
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

/** Where an address's authority starts (after "scheme:" and its slashes), and the authority as a parser reads it. */
function authorityOf(url: string): { start: number; end: number; authority: string } {
  const scheme = /^[ \t]*[A-Za-z][A-Za-z0-9+.-]*:[/\\]+/.exec(url);
  const start = scheme ? scheme[0].length : 0;
  const rest = url.slice(start);
  const cut = rest.search(/[/\\?#]/);
  const end = cut === -1 ? url.length : start + cut;
  return { start, end, authority: url.slice(start, end) };
}

/**
 * Whether the address's password holds a raw `/`, `\`, `?` or `#`: these end the authority for
 * any parser, so the user part runs on past them to an `@` further on. Such an address is refused
 * when saved (its password must be percent-encoded).
 */
export function passwordNeedsEncoding(url: string): boolean {
  const { end, authority } = authorityOf(url);
  return !authority.includes("@") && !authority.startsWith("[") && authority.includes(":") && url.indexOf("@", end) !== -1;
}

/**
 * The address without the password of its user part: `https://ana:pw@host/x` gives
 * `https://ana@host/x`, and `https://:pw@host` gives `https://host`. Used for whatever shows or
 * keeps an address outside the sealed settings. The user part ends at the last `@` before the host,
 * so a password holding an unencoded `@` is dropped whole; one holding a raw `/`, `\`, `?` or `#`
 * (which ends the authority early) is dropped up to the address's last `@`. An authority that is a
 * host and a numeric port keeps an `@` further on, as part of the path; one that is neither (an
 * address still being typed, `https://ana:pw`) keeps only what comes before its colon.
 */
export function withoutPassword(url: string): string {
  const { start, end, authority } = authorityOf(url);
  const colon = authority.indexOf(":");
  if (colon === -1) return url;
  const user = authority.slice(0, colon);
  const head = url.slice(0, start) + (user === "" ? "" : `${user}@`);
  let at = authority.lastIndexOf("@");
  if (at !== -1) return colon > at ? url : head + url.slice(start + at + 1);
  if (authority.startsWith("[") || /^\d*$/.test(authority.slice(colon + 1))) return url;
  at = url.lastIndexOf("@");
  return at < end ? url.slice(0, start) + user : head + url.slice(at + 1);
}

/** The local copy's two addresses, each without a password. */
function addressesOf(config: { [K in PublicKey]?: unknown }): Partial<Record<PublicKey, string>> {
  const out: Partial<Record<PublicKey, string>> = {};
  for (const key of publicKeys) if (typeof config[key] === "string") out[key] = withoutPassword(config[key]);
  return out;
}

function readLocalCopy(): Record<string, unknown> | null {
  const stored = readStorage(StorageKeys.integrations);
  if (stored === null) return null;
  const value: unknown = JSON.parse(stored);
  return isRecord(value) ? value : null;
}

/**
 * The configuration the store starts with. A page that finds another marker drops whatever an
 * earlier page kept under the local key, and a copy whose address holds a password (as older pages
 * kept it) is written again without it. Inside the desktop shell the local copy is never read;
 * in a plain browser its two addresses (and nothing else) are taken over the defaults.
 */
export function loadInitialIntegrationConfig(): IntegrationConfigPayload {
  const defaults = defaultIntegrationConfig();
  try {
    if (readStorage(StorageKeys.secretsVersion) !== SECRETS_VERSION) {
      removeStorage(StorageKeys.integrations);
      writeStorage(StorageKeys.secretsVersion, SECRETS_VERSION);
    }
    const stored = readLocalCopy();
    if (stored) {
      const addresses = addressesOf(stored);
      if (publicKeys.some((key) => addresses[key] !== undefined && addresses[key] !== stored[key]))
        writeStorage(StorageKeys.integrations, JSON.stringify({ ...stored, ...addresses }));
    }
    if (isDesktopShell() || !stored) return defaults;
    return { ...defaults, ...addressesOf(stored) };
  } catch {
    return defaults;
  }
}

/** Writes the two addresses (without a password) to the local copy, keeping its other keys but never a secret. */
export function keepLocalIntegrationCopy(config: IntegrationConfigPayload): void {
  let base: Record<string, unknown> = {};
  try {
    base = readLocalCopy() ?? {};
  } catch {
    base = {};
  }
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(base)) if (!isSecretKey(key)) copy[key] = value;
  Object.assign(copy, addressesOf(config));
  try {
    writeStorage(StorageKeys.integrations, JSON.stringify(copy));
  } catch {
    // Only a convenience copy of two addresses.
  }
}
