// Everything after sign-in, loaded as one chunk once the analyst starts typing on the sign-in
// screen: the desk store, the shell, and the lazy boundaries of the heavier views.
import { lazy, Suspense, useState, type ReactNode } from "react";
import { authStore, type AuthState } from "../auth/store";
import type { DroppedEvents, UnlistenFn } from "../native/bridge";
import { subscribe, subscribeBatch } from "../native/commands";
import { flushPendingSave, migrateLegacyStorage, noteLiveBatch } from "../session";
import { followSignIns } from "./followSignIns";
import { useAppStore } from "./store";
import { listenTelegramMonitorStopped } from "../telegram/client";
import { liveMessageFromPayload, type IncomingMessage } from "../telegram/ingest";
import { AppShell } from "./AppShell";

export { flushPendingSave, migrateLegacyStorage, useAppStore };
export { noteCloseCancelled, noteClosing } from "./ClosingNotice";

// The brief preview carries the PDF renderer: it is fetched when a brief is first opened.
const BriefPreviewModal = lazy(() => import("../brief/BriefPreviewModal").then((m) => ({ default: m.BriefPreviewModal })));
const SettingsDialog = lazy(() => import("./settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

interface WorkspaceLife {
  started: boolean;
  /** Bumped at every start and stop, so a subscription knows whether the life it began in still lasts. */
  generation: number;
  unfollow: (() => void) | null;
  /** What to let go of the native events listened to (filled as each subscription answers). */
  unlisten: UnlistenFn[];
}

const life: WorkspaceLife = { started: false, generation: 0, unfollow: null, unlisten: [] };

/**
 * Keeps a subscription while the workspace lives; one that answers after the stop is let go at once,
 * also when a new start came meanwhile: that start made its own, and keeping both would deliver
 * every event twice.
 */
function hold(subscription: Promise<UnlistenFn>): void {
  const generation = life.generation;
  subscription
    .then((unlisten) => {
      if (life.started && life.generation === generation) life.unlisten.push(unlisten);
      else unlisten();
    })
    .catch(() => undefined);
}

/**
 * Starts the integration configuration, the sign-in follower and the native events the desk
 * follows, once per page life. Without a subscription the desk still works: live messages do not
 * appear, a case shows its monitor until Stop is pressed, an export lands unannounced.
 */
export function startWorkspace(): void {
  if (life.started) return;
  life.started = true;
  life.generation += 1;
  void useAppStore.getState().hydrateIntegrationConfig();
  const unfollow = [
    followSignIns(authStore),
    // Live messages a batch at a time: a burst is one store update. Not while the stored cases are
    // unread: a message for one of them would have no case to go to, and the next save would let
    // the shell forget it; the shell holds them (or counts them) until the cases are read.
    listenWhileSignedIn(() => subscribeBatch("telegram-message", receiveLiveMessages), { casesRead: true }),
    // The monitor's end clears the running flag of the case that started it, and says why it ended.
    listenWhileSignedIn(() =>
      listenTelegramMonitorStopped((sessionId, error, monitor) => useAppStore.getState().telegramMonitorStopped(sessionId, error, monitor)),
    ),
  ];
  life.unfollow = () => unfollow.forEach((release) => release());
  // The shell names the file a case export became; the case's status line says where it went.
  hold(subscribe("download-finished", (report) => useAppStore.getState().caseExportFinished(report)));
}

/** Let-goes of live subscriptions under way: each settles once the shell has let go. */
const releasing = new Set<Promise<void>>();

function awaitRelease(done: Promise<void>): void {
  releasing.add(done);
  void done.then(() => releasing.delete(done));
}

const letGo = (unlisten: UnlistenFn) => awaitRelease(Promise.resolve(unlisten()).catch(() => undefined));

/** Resolves once the desk's live subscriptions let go so far have been let go by the shell too. */
export async function liveEventsReleased(): Promise<void> {
  await Promise.all([...releasing]);
}

/**
 * Keeps a subscription while an analyst is signed in and not signing out: before that no case is
 * loaded for the events to act on, and during a sign-out what arrives after the last save would be
 * wiped with the cases; the shell holds them meanwhile. With `casesRead`, also not while the stored
 * cases could not be read. Returns the let-go.
 */
function listenWhileSignedIn(listen: () => Promise<UnlistenFn>, { casesRead = false } = {}): () => void {
  let unlisten: UnlistenFn | null = null;
  let listening = 0; // the listen under way, or 0; a later sign-out or stop makes an answer stale
  let turn = 0;
  let pending: Promise<void> | null = null; // the listen under way, until it answers
  const follow = (signedIn: boolean) => {
    if (signedIn === (listening !== 0)) return;
    turn += 1;
    listening = signedIn ? turn : 0;
    if (unlisten) letGo(unlisten);
    // A listen still unanswered is let go once it answers; until then it may take events.
    else if (pending) awaitRelease(pending);
    unlisten = null;
    pending = null;
    if (!signedIn) return;
    const mine = turn;
    pending = listen()
      .then(async (release) => {
        if (listening !== mine) return release();
        unlisten = release;
        pending = null;
      })
      .catch(() => undefined);
  };
  const taking = (state: AuthState) =>
    state.isAuthenticated && !state.signingOut && (!casesRead || useAppStore.getState().workspaceUnread === null);
  follow(taking(authStore.getState()));
  const unsubscribe = authStore.subscribe((state) => follow(taking(state)));
  const unsubscribeCases = casesRead ? useAppStore.subscribe(() => follow(taking(authStore.getState()))) : () => undefined;
  return () => {
    unsubscribe();
    unsubscribeCases();
    follow(false);
  };
}

/** The page root let go (it unmounted); a later root starts again. */
export function stopWorkspace(): void {
  life.started = false;
  life.generation += 1;
  life.unfollow?.();
  life.unfollow = null;
  for (const unlisten of life.unlisten.splice(0)) unlisten();
}

/**
 * A batch of "telegram-message" payloads, and the counts of those dropped, handed to the stream
 * ingest at once. Its number goes with every save from now on, so the shell keeps the batch only
 * until a save holds it.
 */
function receiveLiveMessages(payloads: readonly unknown[], dropped: readonly DroppedEvents[], batch: number | null): void {
  noteLiveBatch(batch);
  const messages: IncomingMessage[] = [];
  for (const payload of payloads) {
    const message = payload === undefined || payload === null ? null : liveMessageFromPayload(payload);
    if (message) messages.push(message);
  }
  if (messages.length > 0 || dropped.length > 0) useAppStore.getState().ingestStreamEvents(messages, dropped);
}

/** Mounts a lazily loaded view from its first opening on: its module is fetched only then, and it
 *  stays mounted afterwards so that it can close in its own way. */
function OnceOpened({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened ? <Suspense fallback={null}>{children}</Suspense> : null;
}

export function Workspace() {
  const briefOpen = useAppStore((s) => s.briefModalOpen);
  const settingsOpen = useAppStore((s) => s.settingsOpen);
  return (
    <>
      <AppShell />
      <OnceOpened open={briefOpen}>
        <BriefPreviewModal />
      </OnceOpened>
      <OnceOpened open={settingsOpen}>
        <SettingsDialog />
      </OnceOpened>
    </>
  );
}
