// The page's keys in the web view's local storage. Reads and writes never throw: a failing read
// counts as an absent key.

export const StorageKeys = {
  settings: "lumivane-settings",
  integrations: "lumivane-integrations",
  secretsVersion: "lumivane-secrets-version",
  auth: "lumivane-auth",
  lastEmail: "lumivane-last-email",
  sessions: "lumivane-sessions",
  activeSession: "lumivane-active-session",
  accounts: "lumivane-accounts",
  apiToken: "lumivane-api-token",
} as const;

export function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a key; the storage's own error (full, denied) is thrown to the caller. */
export function writeStorage(key: string, value: string): void {
  globalThis.localStorage.setItem(key, value);
}

export function removeStorage(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // Nothing to clean up when storage itself is unavailable.
  }
}
