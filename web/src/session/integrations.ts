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

/**
 * What is wrong with a gateway or NIM address: `passwordNotEncoded` when a character of its user
 * part must be percent-encoded (a raw `@` other than the one that ends the user part; a `#`, `?`,
 * `/` or `\` that ends the host early so that an `@` follows; anything but letters, digits,
 * `-._~!$&'()*+,;=:` and `%XX`), `notAnAddress` when it is no `http://` or `https://` address with
 * one host (a name or a bracketed IPv6 address) and at most a valid port, or holds a space, a
 * control character or a `\`. The native side judges by the same rule.
 */
export type AddressFault = "passwordNotEncoded" | "notAnAddress";

export interface GatewayAddress {
  fault: AddressFault | null;
  /**
   * The address with no part of its user part, whatever it holds: an accepted address loses exactly
   * its user part (`https://ana:pw@host/x` gives `https://host/x`); any other keeps its scheme and
   * what follows its last `@`, or with no `@` its host up to a colon (what follows may be a password
   * still being typed).
   */
  shown: string;
}

const plainUserPart = /^(?:[A-Za-z0-9\-._~!$&'()*+,;=:]|%[0-9A-Fa-f]{2})*$/;
const plainHostAndPort = /^(?:[A-Za-z0-9._~-]+|\[[0-9A-Fa-f:.]+\])(?::(\d{1,5}))?$/;

/** One reading of an address, used to check it and to show it. */
export function readAddress(url: string): GatewayAddress {
  const prefix = /^([ \t]*)([A-Za-z][A-Za-z0-9+.-]*):([/\\]+)/.exec(url);
  const prefixEnd = prefix ? prefix[0].length : 0;
  const cut = url.slice(prefixEnd).search(/[/\\?#]/);
  const authorityEnd = cut === -1 ? url.length : prefixEnd + cut;
  const authority = url.slice(prefixEnd, authorityEnd);
  const lastAt = url.lastIndexOf("@");
  let shown: string;
  if (lastAt !== -1 && lastAt >= prefixEnd) shown = url.slice(0, prefixEnd) + url.slice(lastAt + 1);
  else {
    const close = authority.indexOf("]");
    const colon = authority.indexOf(":");
    const end = authority.startsWith("[") ? (close === -1 ? authority.length : close + 1) : colon === -1 ? authority.length : colon;
    shown = url.slice(0, prefixEnd) + authority.slice(0, end);
  }
  const refused = (fault: AddressFault): GatewayAddress => ({ fault, shown });

  const scheme = prefix?.[2].toLowerCase();
  if (!prefix || prefix[1] !== "" || prefix[3] !== "//" || (scheme !== "http" && scheme !== "https")) return refused("notAnAddress");
  // Only one `@` may stand raw, and only as the end of the user part: any other makes parsers
  // disagree on where the host is.
  const at = authority.indexOf("@");
  if (url.indexOf("@", authorityEnd) !== -1 || (at !== -1 && authority.indexOf("@", at + 1) !== -1) || (at !== -1 && !plainUserPart.test(authority.slice(0, at))))
    return refused("passwordNotEncoded");
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u0020\u007f\\]/.test(url)) return refused("notAnAddress");
  const hostAndPort = plainHostAndPort.exec(at === -1 ? authority : authority.slice(at + 1));
  if (!hostAndPort || (hostAndPort[1] !== undefined && Number(hostAndPort[1]) > 65535)) return refused("notAnAddress");
  try {
    if (new URL(url).hostname === "") return refused("notAnAddress");
  } catch {
    return refused("notAnAddress");
  }
  return { fault: null, shown: url.slice(0, prefixEnd) + url.slice(at === -1 ? prefixEnd : prefixEnd + at + 1) };
}

/** What is wrong with an address to be saved; an empty one stands for the built-in address. */
export function addressFault(url: string): AddressFault | null {
  return url === "" ? null : readAddress(url).fault;
}

/** The address as any text outside the sealed settings names it: without its user part. */
export function withoutPassword(url: string): string {
  return readAddress(url).shown;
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
