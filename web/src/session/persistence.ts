// Workspace persistence: load after sign-in, the debounced and strictly ordered save chain (case
// content goes only to the secure store: a refused save stays in memory and is retried), and the
// hand-over of older local data to the secure store.
import { failureText } from "../native/bridge";
import type { SessionMap } from "./model";
import { readStorage, removeStorage, StorageKeys } from "./storage";
import {
  normalizeWorkspacePayload,
  secureMigrateLegacy,
  secureVaultLoad,
  secureVaultSave,
  type WorkspacePayload,
} from "./vault";

const SAVE_DEBOUNCE_MS = 300;
/** Under continuous change (a live stream, steady typing) a pending save waits no longer than this. */
export const SAVE_MAX_WAIT_MS = 2000;
/** A refused save is tried again after this, doubling up to the longest retry interval. */
const SAVE_RETRY_FIRST_MS = 2000;
const SAVE_RETRY_MAX_MS = 30000;

interface LoadedWorkspace {
  sessions: SessionMap;
  activeSessionId: string | null;
}

/**
 * Hooks the store installs: where the current active id comes from, how cases that were stored
 * but never loaded are merged back into memory once a later load succeeds, and where the outcome
 * of the saves goes (the reason the workspace is not saved, or null once a save went through).
 */
interface PersistenceHooks {
  currentActiveId(): string | null;
  mergeRecoveredCases(cases: SessionMap): void;
  saveStateChanged?(unsavedReason: string | null): void;
}

let hooks: PersistenceHooks = { currentActiveId: () => null, mergeRecoveredCases: () => undefined };

export function setPersistenceHooks(next: PersistenceHooks): void {
  hooks = next;
}

interface WorkspaceState {
  sessions: SessionMap;
  activeSessionId: string | null;
}

// The pending save: the newest scheduled state, its timer, and when the oldest change it holds
// was made (the longest wait counts from there).
let pending: WorkspaceState | null = null;
let pendingTimer: ReturnType<typeof setTimeout> | null = null;
let pendingSince: number | null = null;
let chainTail: Promise<void> = Promise.resolve();
let enqueued = 0;
// The newest state the vault refused. Case content is never written anywhere else: it stays in
// memory, and is offered again until a save goes through.
let refused: WorkspaceState | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = SAVE_RETRY_FIRST_MS;
let unsavedReason: string | null = null;
// After a failed vault load the store may hold none of the stored cases; a plain save would
// replace (and so delete) them. Until a load succeeds, saves reload first and fail otherwise.
let vaultLoadFailed = false;

function stopTimers(): void {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  if (retryTimer !== null) clearTimeout(retryTimer);
  pendingTimer = null;
  retryTimer = null;
}

function setUnsavedReason(reason: string | null): void {
  if (reason === unsavedReason) return;
  unsavedReason = reason;
  hooks.saveStateChanged?.(reason);
}

/** Forgets unsaved state and the saves' outcome (sign-out, after the flush); the chain runs on. */
export function forgetUnsavedState(): void {
  stopTimers();
  pending = null;
  pendingSince = null;
  refused = null;
  retryDelay = SAVE_RETRY_FIRST_MS;
  setUnsavedReason(null);
}

/** Forgets the chain's state; for tests. */
export function resetPersistence(): void {
  forgetUnsavedState();
  chainTail = Promise.resolve();
  enqueued = 0;
  vaultLoadFailed = false;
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

/** One save of the whole workspace. */
async function persistWorkspace(sessions: SessionMap, activeSessionId: string | null): Promise<void> {
  try {
    const toSave = vaultLoadFailed ? await recoverStoredCases(sessions) : sessions;
    const payload: WorkspacePayload = { sessions: toSave, activeSessionId };
    await secureVaultSave(payload);
  } catch (error) {
    console.error("[Lumivane] secureVaultSave failed:", error);
    throw error;
  }
}

function retryRefusedSave(): void {
  retryTimer = null;
  // A scheduled save carries newer state and retries on its own when it fails.
  if (refused === null || pending !== null) return;
  void enqueueSessionSave(refused.sessions, refused.activeSessionId);
}

function saveRefused(seq: number, state: WorkspaceState, error: unknown): void {
  setUnsavedReason(failureText(error));
  // Only the newest state is offered again; a newer save already on its way supersedes it.
  if (seq !== enqueued) return;
  refused = state;
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = setTimeout(retryRefusedSave, retryDelay);
  retryDelay = Math.min(retryDelay * 2, SAVE_RETRY_MAX_MS);
}

function saveTaken(seq: number): void {
  if (seq !== enqueued) return; // a newer save decides what the analyst is told
  refused = null;
  retryDelay = SAVE_RETRY_FIRST_MS;
  setUnsavedReason(null);
}

function enqueueSessionSave(sessions: SessionMap, activeSessionId: string | null): Promise<void> {
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  const seq = ++enqueued;
  const run = chainTail.then(() =>
    persistWorkspace(sessions, activeSessionId).then(
      () => saveTaken(seq),
      (error) => {
        console.error("[Lumivane] Failed to persist sessions:", error);
        saveRefused(seq, { sessions, activeSessionId }, error);
      },
    ),
  );
  chainTail = run;
  return run;
}

function savePending(): void {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = null;
  const state = pending;
  pending = null;
  pendingSince = null;
  if (state) void enqueueSessionSave(state.sessions, state.activeSessionId);
}

function armPendingTimer(delay: number): void {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = setTimeout(savePending, delay);
}

/** Time left before the pending save's longest wait runs out. */
function untilLongestWait(now: number): number {
  return Math.max(0, (pendingSince ?? now) + SAVE_MAX_WAIT_MS - now);
}

/**
 * Replaces any pending save; the newest map is saved after a quiet period, or once the oldest
 * unsaved change has waited the longest wait, whichever comes first.
 */
export function scheduleSessionSave(sessions: SessionMap, activeSessionId?: string | null): void {
  const id = activeSessionId === undefined ? hooks.currentActiveId() : activeSessionId;
  const now = Date.now();
  pending = { sessions, activeSessionId: id };
  pendingSince ??= now;
  armPendingTimer(Math.min(SAVE_DEBOUNCE_MS, untilLongestWait(now)));
}

/**
 * A change that saves is sure to follow (the end of a drag): the pending save no longer waits for
 * quiet, but it still goes out at its longest wait.
 */
export function holdSessionSave(): void {
  if (pending === null) return;
  armPendingTimer(untilLongestWait(Date.now()));
}

/** Drops the pending save (this map is newer), saves now and waits for the chain. Never rejects. */
export async function saveSessionsNow(sessions: SessionMap, activeSessionId: string | null): Promise<void> {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = null;
  pending = null;
  pendingSince = null;
  await enqueueSessionSave(sessions, activeSessionId);
}

/**
 * Sends what waits (the pending save, or the refused state once more) at once and waits for the
 * chain: the page's last act before the window closes. Never rejects.
 */
export async function flushPendingSave(): Promise<void> {
  if (pending !== null) savePending();
  else if (refused !== null) void enqueueSessionSave(refused.sessions, refused.activeSessionId);
  await chainTail;
}

/**
 * The stored workspace, or an empty one when the vault holds nothing or cannot be read (then no
 * save goes over the stored cases until a load succeeds). Never fails.
 */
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
  return { sessions: {}, activeSessionId: null };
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

  if (sessionsText !== null) {
    removeStorage(StorageKeys.sessions);
    removeStorage(StorageKeys.activeSession);
  }
  if (accountsText !== null) removeStorage(StorageKeys.accounts);
}
