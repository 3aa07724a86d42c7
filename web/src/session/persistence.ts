// Workspace persistence: load after sign-in, the debounced and strictly ordered save chain with
// its local fallback copy, and the hand-over of older local data to the secure store.
import { normalizeSessionMap, pickActiveSessionId, type SessionMap } from "./model";
import { readStorage, removeStorage, StorageKeys, writeStorage } from "./storage";
import {
  normalizeWorkspacePayload,
  secureMigrateLegacy,
  secureVaultLoad,
  secureVaultSave,
  type WorkspacePayload,
} from "./vault";

export const SAVE_DEBOUNCE_MS = 300;

export interface LoadedWorkspace {
  sessions: SessionMap;
  activeSessionId: string | null;
}

/**
 * Hooks the store installs: where the current active id comes from, and how cases that were
 * stored but never loaded are merged back into memory once a later load succeeds.
 */
export interface PersistenceHooks {
  currentActiveId(): string | null;
  mergeRecoveredCases(cases: SessionMap): void;
}

let hooks: PersistenceHooks = { currentActiveId: () => null, mergeRecoveredCases: () => undefined };

export function setPersistenceHooks(next: PersistenceHooks): void {
  hooks = next;
}

let pendingTimer: ReturnType<typeof setTimeout> | null = null;
let chainTail: Promise<void> = Promise.resolve();
// After a failed vault load the store may hold none of the stored cases; a plain save would
// replace (and so delete) them. Until a load succeeds, saves reload first or stay local.
let vaultLoadFailed = false;

/** Forgets the chain's state; for tests. */
export function resetPersistence(): void {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = null;
  chainTail = Promise.resolve();
  vaultLoadFailed = false;
}

function writeFallback(sessions: SessionMap, activeSessionId: string | null): void {
  writeStorage(StorageKeys.sessions, JSON.stringify(sessions));
  if (activeSessionId === null) removeStorage(StorageKeys.activeSession);
  else writeStorage(StorageKeys.activeSession, activeSessionId);
}

function clearFallback(): void {
  removeStorage(StorageKeys.sessions);
  removeStorage(StorageKeys.activeSession);
}

/** Stored cases missing from memory, or newer there, are taken into the map about to be saved. */
async function recoverStoredCases(sessions: SessionMap): Promise<SessionMap> {
  const raw = await secureVaultLoad();
  const stored = raw ? normalizeWorkspacePayload(raw).sessions : {};
  vaultLoadFailed = false;
  const recovered: SessionMap = {};
  for (const [id, session] of Object.entries(stored)) {
    const mine = sessions[id];
    if (!mine || String(session.updatedAt) > String(mine.updatedAt)) recovered[id] = session;
  }
  if (Object.keys(recovered).length === 0) return sessions;
  console.info(`[Lumivane] Recovered ${Object.keys(recovered).length} stored session(s) before saving`);
  hooks.mergeRecoveredCases(recovered);
  return { ...sessions, ...recovered };
}

/** One save of the whole workspace; the fallback copy is written when the vault refuses it. */
export async function persistWorkspace(sessions: SessionMap, activeSessionId: string | null): Promise<void> {
  try {
    const toSave = vaultLoadFailed ? await recoverStoredCases(sessions) : sessions;
    const payload: WorkspacePayload = { sessions: toSave, activeSessionId };
    await secureVaultSave(payload);
  } catch (error) {
    console.error("[Lumivane] secureVaultSave failed, using localStorage fallback:", error);
    writeFallback(sessions, activeSessionId);
    throw error;
  }
  clearFallback();
}

export function enqueueSessionSave(sessions: SessionMap, activeSessionId: string | null): Promise<void> {
  const run = chainTail.then(() =>
    persistWorkspace(sessions, activeSessionId).catch((error) => {
      console.error("[Lumivane] Failed to persist sessions:", error);
    }),
  );
  chainTail = run;
  return run;
}

/** Replaces any pending save; only the newest map of a quiet period reaches the vault. */
export function scheduleSessionSave(sessions: SessionMap, activeSessionId?: string | null): void {
  const id = activeSessionId === undefined ? hooks.currentActiveId() : activeSessionId;
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = setTimeout(() => {
    pendingTimer = null;
    void enqueueSessionSave(sessions, id);
  }, SAVE_DEBOUNCE_MS);
}

/** Drops the pending save: a newer change is on its way that will schedule its own. */
export function holdSessionSave(): void {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = null;
}

/** Drops the pending save (this map is newer), saves now and waits for the chain. Never rejects. */
export async function saveSessionsNow(sessions: SessionMap, activeSessionId: string | null): Promise<void> {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = null;
  await enqueueSessionSave(sessions, activeSessionId);
}

function readFallbackWorkspace(): LoadedWorkspace {
  let sessions: SessionMap = {};
  const text = readStorage(StorageKeys.sessions);
  if (text) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) {
        sessions = normalizeSessionMap(parsed as Record<string, unknown>);
      }
    } catch (error) {
      console.error("[Lumivane] Local session copy unreadable:", error);
    }
  }
  return { sessions, activeSessionId: pickActiveSessionId(sessions, readStorage(StorageKeys.activeSession)) };
}

/** The stored workspace: the vault's, else the local fallback copy, else empty. Never fails. */
export async function loadWorkspace(): Promise<LoadedWorkspace> {
  try {
    const raw = await secureVaultLoad();
    const payload = raw ? normalizeWorkspacePayload(raw) : null;
    vaultLoadFailed = false;
    if (payload) {
      console.info(`[Lumivane] Loaded ${Object.keys(payload.sessions).length} session(s) from secure store`);
      return payload;
    }
  } catch (error) {
    vaultLoadFailed = true;
    console.error("[Lumivane] secureVaultLoad failed:", error);
  }
  return readFallbackWorkspace();
}

/** Hands workspace and accounts left in local storage to the secure store; removes them only after it took them. */
export async function migrateLegacyStorage(): Promise<void> {
  const sessionsText = readStorage(StorageKeys.sessions) || null;
  const accountsText = readStorage(StorageKeys.accounts) || null;
  const activeText = readStorage(StorageKeys.activeSession);
  if (sessionsText === null && accountsText === null) return;

  let sessionsJson: string | null = null;
  if (sessionsText !== null) {
    try {
      sessionsJson = JSON.stringify({ sessions: JSON.parse(sessionsText), activeSessionId: activeText ?? null });
    } catch {
      sessionsJson = sessionsText;
    }
  }
  await secureMigrateLegacy(sessionsJson, accountsText);

  if (sessionsText !== null) clearFallback();
  if (accountsText !== null) removeStorage(StorageKeys.accounts);
}
