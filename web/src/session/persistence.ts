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
/** The most saves a sign-out makes for changes that keep landing while its save runs. */
const SIGN_OUT_SAVE_ROUNDS = 5;

interface LoadedWorkspace {
  sessions: SessionMap;
  activeSessionId: string | null;
  /** Why the stored workspace could not be read; absent when it was. */
  failure?: string;
}

/**
 * Hooks the store installs: where the current active id comes from, how cases that were stored
 * but never loaded are merged back into memory once a later load succeeds (the workspace is read
 * from then on, also when nothing was missing), and where the outcome of the saves goes (the
 * reason the workspace is not saved, or null once a save went through).
 */
interface PersistenceHooks {
  currentActiveId(): string | null;
  /** The state the page holds now (the close writes it, also while a sign-out waits). */
  currentState?(): WorkspaceState;
  mergeRecoveredCases(cases: SessionMap, storedActiveId: string | null): void;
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

// One state of the workspace to write, numbered in the order the page made them, with the newest
// live batch it holds: the shell keeps the batches the page took in until a save holding them went
// through, and hands them to the next page if this one dies first.
interface Save {
  seq: number;
  state: WorkspaceState;
  liveBatch: number;
  /** Made while the stored cases were unknown: it may lack any of them, so it never goes out as it is. */
  partial: boolean;
}

// The chain keeps at most one save running and one waiting: a newer state replaces the waiting
// one, since it holds everything the older held. `wanted` is the newest state not yet sent; it
// goes out when its timer says (`due`), once nothing runs.
let wanted: Save | null = null;
let due = false;
let pendingTimer: ReturnType<typeof setTimeout> | null = null;
// When the oldest change `wanted` holds was made (the longest wait counts from there).
let pendingSince: number | null = null;
let running: Save | null = null;
let lastSeq = 0;
// Every state up to this one is written, refused or replaced by a newer one that was.
let settledSeq = 0;
let waiters: { seq: number; resolve: () => void }[] = [];
// Bumped at sign-out: a save of an earlier session that ends later is forgotten, never retried
// or reported. While not accepting (from the save before sign-out until the next load) changes
// are not saved at all.
let generation = 0;
let accepting = true;
// From the end of a load until sign-out: the page holds an analyst's workspace.
let signedIn = false;
// The newest state, when the vault refused it. Case content is never written anywhere else: it
// stays in memory and is offered again until a save goes through or a newer state is sent.
let refused: Save | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let retryDelay = SAVE_RETRY_FIRST_MS;
let unsavedReason: string | null = null;
// After a failed vault load the store may hold none of the stored cases; a plain save would
// replace (and so delete) them. Until a load succeeds, saves reload first and fail otherwise.
let vaultLoadFailed = false;
// The newest live batch the store has taken in since the workspace was loaded. A state made from
// now on holds it (a batch's messages enter the store in the same update that makes its state).
let takenBatch = 0;
// Cases the page knows of since the load: read from the store, held in a state it made, or
// deleted. A read after a failed load brings into memory only cases never known; a deleted case
// is never written again, whatever order the saves and reads come back in.
let knownCases = new Set<string>();
let deletedCases = new Set<string>();
// The map the store already holds as the page does (the one loaded, or the last written): while
// the page holds this one and nothing waits, there is nothing to save.
let unchangedSessions: SessionMap | null = null;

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

function settle(seq: number): void {
  settledSeq = Math.max(settledSeq, seq);
  const ready = waiters.filter((w) => w.seq <= settledSeq);
  waiters = waiters.filter((w) => w.seq > settledSeq);
  for (const waiter of ready) waiter.resolve();
}

/** Resolves once the state numbered `seq`, or a newer one, was written or refused. */
function settled(seq: number): Promise<void> {
  if (seq <= settledSeq) return Promise.resolve();
  return new Promise((resolve) => waiters.push({ seq, resolve }));
}

/**
 * Forgets the signed-out analyst's workspace: what waits, what was refused, the saves' outcome,
 * and any save still on its way (its answer is ignored). No save is taken until the next load.
 */
export function forgetUnsavedState(): void {
  stopTimers();
  generation += 1;
  accepting = false;
  signedIn = false;
  wanted = null;
  due = false;
  pendingSince = null;
  refused = null;
  retryDelay = SAVE_RETRY_FIRST_MS;
  knownCases = new Set();
  deletedCases = new Set();
  unchangedSessions = null;
  setUnsavedReason(null);
  settle(lastSeq);
}

/** Forgets the chain's state; for tests. */
export function resetPersistence(): void {
  forgetUnsavedState();
  running = null;
  accepting = true;
  vaultLoadFailed = false;
  takenBatch = 0;
}

/**
 * A batch of live messages is about to be taken into the store: every state made after this
 * holds it. Called before the store update, so that the state that update makes is numbered too.
 */
export function noteLiveBatch(batch: number | null): void {
  if (batch !== null && batch > takenBatch) takenBatch = batch;
}

/** The analyst deleted this case: no save or read brings it back. */
export function noteCaseDeleted(id: string): void {
  deletedCases.add(id);
  knownCases.add(id);
}

function withoutDeleted(sessions: SessionMap): SessionMap {
  if (![...deletedCases].some((id) => Object.prototype.hasOwnProperty.call(sessions, id))) return sessions;
  const kept = { ...sessions };
  for (const id of deletedCases) delete kept[id];
  return kept;
}

/**
 * Reads the stored cases again and answers the map about to be saved: `sessions` with every
 * stored case it lacks that the analyst did not delete. Stored cases the page has never known
 * join memory; a case it read or deleted never comes back into it.
 */
async function recoverStoredCases(sessions: SessionMap, ofGeneration: number): Promise<SessionMap> {
  const raw = await secureVaultLoad();
  if (ofGeneration !== generation) throw new Error("signed out");
  const stored = raw ? normalizeWorkspacePayload(raw) : { sessions: {}, activeSessionId: null };
  vaultLoadFailed = false;
  const kept: SessionMap = {};
  const unread: SessionMap = {};
  for (const [id, session] of Object.entries(stored.sessions)) {
    if (deletedCases.has(id) || Object.prototype.hasOwnProperty.call(sessions, id)) continue;
    kept[id] = session;
    if (!knownCases.has(id)) unread[id] = session;
  }
  for (const id of Object.keys(unread)) knownCases.add(id);
  if (Object.keys(unread).length > 0) {
    console.info(`[Lumivane] Recovered ${Object.keys(unread).length} stored session(s)`);
  }
  hooks.mergeRecoveredCases(unread, stored.activeSessionId);
  return { ...sessions, ...kept };
}

/**
 * Reads the stored workspace again after a failed load; its cases join those in memory. Answers
 * why it still cannot be read, or null once it was (or when the analyst signed out meanwhile).
 */
export async function retryWorkspaceLoad(): Promise<string | null> {
  const ofGeneration = generation;
  try {
    await recoverStoredCases({}, ofGeneration);
    // Read now: a refused save need not wait for its timer (its notice would outlive the cause).
    if (refused !== null && running === null && wanted === null) retryRefusedSave();
    return null;
  } catch (error) {
    if (ofGeneration !== generation) return null;
    console.error("[Lumivane] secureVaultLoad failed again:", error);
    return failureText(error);
  }
}

/** One save of the whole workspace. */
async function persistWorkspace(save: Save, ofGeneration: number): Promise<void> {
  const { state } = save;
  try {
    // A state made before the stored cases were read would replace (so delete) those it lacks,
    // however the load went since: the stored cases are read again and kept.
    const toSave = withoutDeleted(
      save.partial || vaultLoadFailed ? await recoverStoredCases(state.sessions, ofGeneration) : state.sessions,
    );
    const payload: WorkspacePayload = { sessions: toSave, activeSessionId: state.activeSessionId };
    await secureVaultSave(payload, save.liveBatch, save.seq);
  } catch (error) {
    console.error("[Lumivane] secureVaultSave failed:", error);
    throw error;
  }
}

function saveTaken(save: Save): void {
  retryDelay = SAVE_RETRY_FIRST_MS;
  unchangedSessions = save.state.sessions;
  setUnsavedReason(null);
  settle(save.seq);
}

function saveRefused(save: Save, error: unknown): void {
  setUnsavedReason(failureText(error));
  settle(save.seq);
  // Only the newest state is offered again; a newer one on its way supersedes it.
  if (save.seq !== lastSeq) return;
  refused = save;
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = setTimeout(retryRefusedSave, retryDelay);
  retryDelay = Math.min(retryDelay * 2, SAVE_RETRY_MAX_MS);
}

function startSave(save: Save): void {
  running = save;
  const ofGeneration = generation;
  const ended = (outcome: () => void) => {
    if (running === save) running = null;
    // A save of a session signed out since then: nothing of it is retried or reported.
    if (ofGeneration === generation) outcome();
    startWanted();
  };
  persistWorkspace(save, ofGeneration).then(
    () => ended(() => saveTaken(save)),
    (error: unknown) => {
      console.error("[Lumivane] Failed to persist sessions:", error);
      ended(() => saveRefused(save, error));
    },
  );
}

/** Sends the waiting state once it is due and nothing runs. */
function startWanted(): void {
  if (running !== null || wanted === null || !due) return;
  const save = wanted;
  wanted = null;
  due = false;
  pendingSince = null;
  startSave(save);
}

/** Offers the refused state again, as the newest, unless a newer one is on its way or waiting. */
function retryRefusedSave(): void {
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  if (refused === null || running !== null || wanted !== null) return;
  want(refused.state, refused.liveBatch, refused.partial);
  sendNow();
}

/** Makes `state` the newest: it replaces what waits, and a refused older state is no longer offered. */
function want(state: WorkspaceState, liveBatch = takenBatch, partial = vaultLoadFailed): Save {
  const save = { seq: ++lastSeq, state, liveBatch, partial };
  for (const id of Object.keys(state.sessions)) knownCases.add(id);
  // The replaced state is in the newer one, so whoever waits for it waits for that.
  wanted = save;
  refused = null;
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  return save;
}

function sendNow(): void {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = null;
  due = wanted !== null;
  startWanted();
}

function armPendingTimer(delay: number): void {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = setTimeout(sendNow, delay);
}

/** Time left before the pending save's longest wait runs out. */
function untilLongestWait(now: number): number {
  return Math.max(0, (pendingSince ?? now) + SAVE_MAX_WAIT_MS - now);
}

/**
 * Replaces any pending save; the newest map is saved after a quiet period, or once the oldest
 * unsaved change has waited the longest wait, whichever comes first. A state already due keeps
 * its turn: the newer one goes out as soon as the running save ends.
 */
export function scheduleSessionSave(sessions: SessionMap, activeSessionId?: string | null): void {
  if (!accepting) return;
  const id = activeSessionId === undefined ? hooks.currentActiveId() : activeSessionId;
  const now = Date.now();
  want({ sessions, activeSessionId: id });
  pendingSince ??= now;
  if (!due) armPendingTimer(Math.min(SAVE_DEBOUNCE_MS, untilLongestWait(now)));
}

/**
 * A change that saves is sure to follow (the end of a drag): the pending save no longer waits for
 * quiet, but it still goes out at its longest wait.
 */
export function holdSessionSave(): void {
  if (wanted === null || due) return;
  armPendingTimer(untilLongestWait(Date.now()));
}

/**
 * Makes this map the newest state and sends it as soon as the running save (if any) ends; settles
 * once it, or a newer state, was written or refused. Never rejects.
 */
export function saveSessionsNow(sessions: SessionMap, activeSessionId: string | null): Promise<void> {
  if (!accepting) return Promise.resolve();
  const save = want({ sessions, activeSessionId });
  sendNow();
  return settled(save.seq);
}

/** True when the store holds `state` as the page does: nothing runs, waits or was refused. */
function nothingToSave(state: WorkspaceState): boolean {
  return running === null && wanted === null && refused === null && state.sessions === unchangedSessions;
}

/**
 * The last save of an analyst about to sign out: writes the newest state the page holds (`newest`
 * answers it) and takes no change through the debounced saves from then on, so that nothing
 * reaches the shell after sign-out. A change that lands while the save runs is written after it.
 * Resolves with the store's refusal, or null once the newest state is written (at once when the
 * store already holds it); never rejects. A refused state is not tried again while the analyst
 * chooses: `resumeSaving` goes on with the newest, a sign-out forgets it.
 */
export async function saveBeforeSignOut(newest: () => WorkspaceState): Promise<string | null> {
  accepting = false;
  const ofGeneration = generation;
  let state = newest();
  if (nothingToSave(state)) return null;
  // A reply or two may land while the save runs; a page that never stops changing still signs out.
  for (let round = 0; round < SIGN_OUT_SAVE_ROUNDS; round += 1) {
    const save = want(state);
    sendNow();
    await settled(save.seq);
    if (ofGeneration !== generation || unsavedReason !== null) break;
    const next = newest();
    if (next.sessions === state.sessions && next.activeSessionId === state.activeSessionId) break;
    state = next;
  }
  if (unsavedReason !== null && retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  return ofGeneration === generation ? unsavedReason : null;
}

/**
 * The analyst stays signed in after a refused last save: changes are saved again, starting with
 * the newest state the page holds (what landed while the analyst chose included), offered after
 * the refused save's retry interval.
 */
export function resumeSaving(newest: WorkspaceState): void {
  accepting = true;
  if (nothingToSave(newest)) return;
  const hadRefusal = refused !== null;
  want(newest);
  if (hadRefusal) armPendingTimer(retryDelay);
  else sendNow();
}

/**
 * Sends the newest state that waits (the pending save, or the refused state once more) at once
 * and settles once it is written or refused: the page's last act before the window closes.
 * Never rejects.
 */
export function flushPendingSave(): Promise<void> {
  // While a sign-out waits (its save running, or refused while the analyst chooses) changes are
  // not scheduled; the close still writes the newest state the page holds.
  const newest = signedIn && hooks.currentState ? hooks.currentState() : null;
  if (newest !== null && !nothingToSave(newest) && newest.sessions !== newestInChain()) want(newest);
  if (wanted !== null) sendNow();
  else retryRefusedSave();
  return settled(lastSeq);
}

/** The sessions of the newest state the chain holds: waiting, refused, running or written. */
function newestInChain(): SessionMap | null {
  return (wanted ?? refused ?? running)?.state.sessions ?? unchangedSessions;
}

/**
 * The stored workspace, or an empty one when the vault holds nothing or cannot be read (then the
 * answer says why, and no save goes over the stored cases until a load succeeds). Never fails.
 */
export async function loadWorkspace(): Promise<LoadedWorkspace> {
  accepting = true; // a new sign-in: its changes are saved again
  // The loaded workspace holds no batch this page took in: the shell still keeps those not saved.
  takenBatch = 0;
  knownCases = new Set();
  deletedCases = new Set();
  let loaded: LoadedWorkspace = { sessions: {}, activeSessionId: null };
  try {
    const raw = await secureVaultLoad();
    const payload = raw ? normalizeWorkspacePayload(raw) : null;
    vaultLoadFailed = false;
    if (payload) {
      console.info(`[Lumivane] Loaded ${Object.keys(payload.sessions).length} session(s) from secure store`);
      loaded = payload;
    }
  } catch (error) {
    vaultLoadFailed = true;
    console.error("[Lumivane] secureVaultLoad failed:", error);
    loaded = { sessions: {}, activeSessionId: null, failure: failureText(error) };
  }
  for (const id of Object.keys(loaded.sessions)) knownCases.add(id);
  // Unread stored cases are not a change of the page's own: with no change made, nothing is saved.
  unchangedSessions = loaded.sessions;
  signedIn = true;
  return loaded;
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
