// The live monitor of the open case: the connect prompt, or the chats, the monitor controls and
// the stream. Every text from Telegram is shown as plain text.
import { memo, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { Loader2, Network, Play, RotateCw, Settings, Square, UserPlus, X } from "lucide-react";
import { useCountText, useDictionary } from "../ui/useDictionary";
import { useAppStore } from "../store";
import { useActiveSession } from "../store/hooks";
import { TelegramIcon } from "../ui/BrandMark";
import type { StreamEvent } from "../session";
import { checkTelegramSignIn, focusAfterAction, signInStatusText, useTelegramSignIn } from "./telegramSignIn";
import { telegramListDialogs } from "./client";
import { isolate, OutsideText } from "../ui/OutsideText";
import { isDropNotice, isOnGraph } from "./ingest";
import { failureText } from "../native/bridge";
import { textOrNumberOf, textsOf } from "../native/untrusted";
import { StreamList } from "./StreamList";
import { useMonitorEnd } from "./monitorEnds";
import { bridgeFailureText } from "./refusals";
import { useDisplay } from "../store/display";

interface DialogRow {
  id: string;
  title: string;
  username: string | null;
  kind: string;
}

const DIALOGS_SHOWN = 20;

function readDialogs(list: unknown[]): DialogRow[] {
  const rows: DialogRow[] = [];
  for (const raw of list) {
    if (typeof raw !== "object" || raw === null) continue;
    const d = raw as Record<string, unknown>;
    const id = textOrNumberOf(d.id);
    if (!id) continue;
    rows.push({ id, title: textOrNumberOf(d.title) ?? id, username: textOrNumberOf(d.username) ?? null, kind: textOrNumberOf(d.kind) ?? "" });
  }
  return rows;
}

const cardKey = (event: StreamEvent) =>
  isDropNotice(event) ? `\u0000${String(event.id)}` : `${String(event.chatId)}\u0000${String(event.id)}`;


// The format of `toLocaleTimeString()`, made once: WebKit builds a new formatter for every call,
// which a stream of cards pays per card.
let timeFormat: Intl.DateTimeFormat | null = null;

function localTime(observedAt: unknown): string {
  const text = textOrNumberOf(observedAt) ?? "";
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" });
  return timeFormat.format(time);
}

/** Sends the latest request of a kind; an answer to an earlier one is dropped. */
function useLatest() {
  const counter = useRef(0);
  return {
    next: () => ++counter.current,
    isLatest: (ticket: number) => ticket === counter.current,
  };
}

export function TelegramMonitorPanel() {
  const t = useDictionary();
  const counted = useCountText();
  const session = useActiveSession();
  const apiId = useAppStore((s) => s.integrationConfig.telegramApiId);
  const apiHash = useAppStore((s) => s.integrationConfig.telegramApiHash);
  const hasCredentials = apiId !== "" && apiHash !== "";

  const [joinInput, setJoinInput] = useState("");
  const authorized = useTelegramSignIn((s) => s.authorized);
  const check = useTelegramSignIn((s) => s.check);
  const checkFailure = useTelegramSignIn((s) => s.checkFailure);
  const username = textOrNumberOf(useTelegramSignIn((s) => s.userName)) ?? null;
  const [dialogs, setDialogs] = useState<DialogRow[]>([]);
  const [busy, setBusy] = useState<"join" | null>(null);
  const [status, setStatus] = useState("");
  const dialogFetch = useLatest();
  const mounted = useRef(true);
  const streamScroller = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const joinField = useRef<HTMLInputElement>(null);
  // Try again disappears while it asks; once the answer shows, the focus goes to what shows then.
  const retried = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The sign-in state is the one the settings dialog signs in through, so a sign-in there shows
  // here at once; it is asked again when the Telegram credentials change, and when nothing is
  // known of it (the settings dialog let its sign-in go).
  const askedFor = useRef<string | null>(null);
  useEffect(() => {
    const credentials = `${apiId}\u0000${apiHash}`;
    if (askedFor.current === credentials && check !== "unknown") return;
    askedFor.current = credentials;
    void checkTelegramSignIn(useAppStore.getState().integrationConfig);
  }, [apiId, apiHash, check]);

  useEffect(() => {
    if (!retried.current || check === "checking") return;
    retried.current = false;
    const panel = root.current;
    focusAfterAction(null, panel?.querySelector<HTMLElement>(".tg-check-retry, input, .btn-impact"));
  }, [check, authorized]);

  const loadDialogs = (onFailure?: (text: string) => void) => {
    const ticket = dialogFetch.next();
    telegramListDialogs(useAppStore.getState().integrationConfig, 50).then(
      ({ dialogs: list }) => {
        if (mounted.current && dialogFetch.isLatest(ticket)) setDialogs(readDialogs(list));
      },
      (error) => {
        if (mounted.current && dialogFetch.isLatest(ticket)) onFailure?.(failureText(error));
      },
    );
  };

  useEffect(() => {
    if (hasCredentials && authorized) loadDialogs();
    else dialogFetch.next();
  }, [authorized, apiId, apiHash, hasCredentials]);

  const nodeIds = useMemo(() => new Set((session?.nodes ?? []).map((n) => n.id)), [session?.nodes]);

  // The line that says the monitor started goes once the monitor has ended, however it ended (the
  // bridge gone, another case's start): it would otherwise say "started" beside a stopped monitor.
  const startedText = useRef<string | null>(null);
  const monitoring = session?.telegram.monitoringActive === true;
  const language = useDisplay((s) => s.language);
  const endReason = useMonitorEnd(session?.id ?? null);
  useEffect(() => {
    if (!monitoring && startedText.current !== null && status === startedText.current) setStatus("");
    if (!monitoring) startedText.current = null;
  }, [monitoring, status]);

  if (!session) return null;

  if (hasCredentials && !authorized && (check === "unknown" || check === "checking")) {
    return (
      <div className="flex h-full items-center justify-center p-8" ref={root}>
        <p className="tg-check flex items-center gap-2 text-sm text-text-secondary" role="status">
          <Loader2 size={16} className="tg-spin" aria-hidden="true" />
          {t.telegram.checking}
        </p>
      </div>
    );
  }

  if (hasCredentials && !authorized && check === "failed") {
    return (
      <div className="flex h-full items-center justify-center p-8" ref={root}>
        <div className="flex max-w-sm flex-col items-center gap-4 text-center" role="alert">
          <h3 className="font-display text-lg">{t.telegram.checkFailedTitle}</h3>
          <p className="tg-check-failure text-sm">
            <OutsideText text={signInStatusText(language, checkFailure)} />
          </p>
          <div className="flex flex-wrap justify-center gap-2">
            <button
              type="button"
              className="btn-impact tg-check-retry px-4 py-2.5"
              onClick={() => {
                retried.current = true;
                void checkTelegramSignIn(useAppStore.getState().integrationConfig);
              }}
            >
              <RotateCw size={14} aria-hidden="true" />
              {t.telegram.checkAgain}
            </button>
            <button type="button" className="btn-secondary px-4 py-2.5" onClick={() => useAppStore.getState().openSettings("telegram")}>
              <Settings size={14} aria-hidden="true" />
              {t.telegram.openSettings}
            </button>
          </div>
        </div>
      </div>
    );
  }

  if (!hasCredentials || !authorized) {
    return (
      <div className="flex h-full items-center justify-center p-8" ref={root}>
        <div className="flex max-w-sm flex-col items-center gap-4 text-center">
          <span className="tg-tile h-16 w-16 rounded-2xl">
            <TelegramIcon size={40} />
          </span>
          <h3 className="font-display text-lg">{t.telegram.connectTitle}</h3>
          <p className="text-sm text-text-secondary">{t.telegram.connectDesc}</p>
          <button type="button" className="btn-impact px-4 py-2.5" onClick={() => useAppStore.getState().openSettings("telegram")}>
            <Settings size={14} aria-hidden="true" />
            {t.telegram.openSettings}
          </button>
        </div>
      </div>
    );
  }

  const store = useAppStore.getState();
  const monitored = session.telegram.monitoredChats;
  const monitoredIds = new Set(monitored.map((c) => c.id));
  const live = monitoring;
  const stream = Array.isArray(session.monitorStreams.telegram) ? session.monitorStreams.telegram : [];
  // A message seen twice (history and live, or two loads) is drawn once.
  const seen = new Set<string>();
  const cards: StreamEvent[] = stream.filter((e) => {
    const key = `${String(e.chatId)}\u0000${String(e.id)}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  const notices = cards.reduce((n, e) => n + (isDropNotice(e) ? 1 : 0), 0);
  const renderCard = (event: StreamEvent) =>
    isDropNotice(event) ? (
      <DropNotice key={cardKey(event)} count={Number(event.droppedCount)} />
    ) : (
      <StreamCard key={cardKey(event)} event={event} placed={isOnGraph(event, nodeIds)} />
    );

  async function join(event: FormEvent) {
    event.preventDefault();
    if (busy !== null || joinInput.trim() === "") return;
    setBusy("join");
    const button = event.currentTarget instanceof HTMLFormElement ? event.currentTarget.querySelector("button") : null;
    const result = await useAppStore.getState().joinTelegramChat(joinInput);
    if (!mounted.current) return;
    setStatus(result.message);
    setJoinInput("");
    // The join form shows only while signed in. The list's failure (it may be the same refusal)
    // is said as the join's is, in the analyst's language.
    loadDialogs((text) => setStatus(bridgeFailureText(text, language)));
    setBusy(null);
    // Join disabled itself (and stays disabled with the field emptied): the focus goes to the field.
    focusAfterAction(button, joinField.current);
  }

  async function pickDialog(dialog: DialogRow) {
    store.addMonitoredChat({ id: dialog.id, title: dialog.title, username: dialog.username, platform: "telegram" });
    const result = await store.loadTelegramHistory(dialog.id);
    if (mounted.current) setStatus(result.message);
  }

  async function start() {
    const result = await store.startTelegramMonitor();
    if (!mounted.current) return;
    startedText.current = result.success ? result.message : null;
    setStatus(result.message);
  }

  async function stop() {
    try {
      await store.stopTelegramMonitor();
      if (mounted.current) setStatus("");
    } catch (error) {
      if (mounted.current) setStatus(bridgeFailureText(failureText(error), language));
    }
  }

  return (
    <div className="flex h-full min-h-0" ref={root}>
      <aside className="flex w-full max-w-[320px] min-w-[240px] flex-col gap-4 overflow-y-auto border-r border-border p-4">
        <div className="flex items-center justify-between gap-2">
          <span className="tg-connected-as truncate">
            {t.telegram.connectedAs} @<OutsideText text={username ?? "user"} />
          </span>
          <button
            type="button"
            className="btn-secondary p-1.5"
            aria-label={t.telegram.openSettings}
            title={t.telegram.openSettings}
            onClick={() => store.openSettings("telegram")}
          >
            <Settings size={14} aria-hidden="true" />
          </button>
        </div>

        <form className="flex gap-2" onSubmit={join}>
          <div className="surface-input min-w-0 flex-1">
            <input
              ref={joinField}
              className="w-full px-2 py-1.5 text-sm outline-none"
              placeholder={t.telegram.joinPlaceholder}
              aria-label={t.telegram.joinPlaceholder}
              value={joinInput}
              onChange={(e) => setJoinInput(e.target.value)}
            />
          </div>
          <button type="submit" className="btn-secondary px-2.5" disabled={busy !== null || joinInput.trim() === ""}>
            <UserPlus size={14} aria-hidden="true" />
            {t.telegram.join}
          </button>
        </form>

        <section className="flex flex-col gap-2" aria-label={t.telegram.dialogs}>
          <h3 className="drovant-label">{t.telegram.dialogs}</h3>
          {dialogs.length === 0 ? (
            <p className="text-xs text-text-tertiary">{t.telegram.dialogsEmpty}</p>
          ) : (
            dialogs.slice(0, DIALOGS_SHOWN).map((dialog) => (
              <button
                key={dialog.id}
                type="button"
                className={`tg-dialog ${monitoredIds.has(dialog.id) ? "tg-dialog-watched" : ""}`}
                aria-pressed={monitoredIds.has(dialog.id)}
                onClick={() => void pickDialog(dialog)}
              >
                <span className="w-full truncate text-sm font-medium">
                  <OutsideText text={dialog.title} />
                </span>
                <span className="text-[11px] text-text-tertiary">
                  <OutsideText text={dialog.kind} />
                </span>
              </button>
            ))
          )}
        </section>

        {monitored.length > 0 && (
          <section className="flex flex-col gap-2" aria-label={t.telegram.watched}>
            <h3 className="drovant-label">{t.telegram.watched}</h3>
            <div className="flex flex-wrap gap-1.5">
              {monitored.map((chat) => (
                <span key={chat.id} className="tg-chip">
                  <span className="truncate">
                    <OutsideText text={chat.title} />
                  </span>
                  <button
                    type="button"
                    className="p-0.5"
                    aria-label={`${t.telegram.removeChat}: ${isolate(String(chat.title))}`}
                    title={t.telegram.removeChat}
                    onClick={() => store.removeMonitoredChat(chat.id, "telegram")}
                  >
                    <X size={12} aria-hidden="true" />
                  </button>
                </span>
              ))}
            </div>
          </section>
        )}

        <footer className="mt-auto flex flex-col gap-2">
          {live ? (
            <div className="flex items-center gap-3">
              <button type="button" className="btn-secondary flex-1 px-3 py-2" onClick={() => void stop()}>
                <Square size={12} aria-hidden="true" />
                {t.telegram.stopMonitor}
              </button>
              <span className="tg-live-pill">
                <span className="tg-live-dot" aria-hidden="true" />
                {t.telegram.live}
              </span>
            </div>
          ) : (
            <button type="button" className="btn-impact px-3 py-2" onClick={() => void start()}>
              <Play size={12} aria-hidden="true" />
              {t.telegram.startMonitor}
            </button>
          )}
          {!live && endReason !== null && (
            <p className="tg-status tg-monitor-ended text-xs text-text-secondary" role="status">
              {t.telegram.monitorStoppedBecause} <OutsideText text={bridgeFailureText(endReason, language)} />
            </p>
          )}
          {status !== "" && (
            <p className="tg-status text-xs text-text-secondary" role="status">
              <OutsideText text={status} />
            </p>
          )}
        </footer>
      </aside>

      <section className="flex min-w-0 flex-1 flex-col" aria-label={t.telegram.streamTitle}>
        <div className="flex items-center justify-between gap-3 border-b border-border px-4 py-3">
          <div className="flex flex-col">
            <h3 className="drovant-label">{t.telegram.streamTitle}</h3>
            <span className="tg-count text-xs text-text-tertiary">{counted(t.telegram.messageCount, cards.length - notices)}</span>
          </div>
          {live && (
            <span className="flex items-center gap-2 text-xs text-text-secondary">
              <Loader2 size={14} className="tg-spin" aria-hidden="true" />
              {t.telegram.ingesting}
            </span>
          )}
        </div>
        <div ref={streamScroller} className="min-h-0 flex-1 overflow-y-auto p-4">
          {cards.length === 0 ? (
            <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
              <p className="text-sm font-medium">{t.telegram.streamEmpty}</p>
              <p className="max-w-sm text-xs text-text-tertiary">{t.telegram.streamHint}</p>
            </div>
          ) : (
            <StreamList items={cards} keyOf={cardKey} renderItem={renderCard} scroller={streamScroller} />
          )}
        </div>
      </section>
    </div>
  );
}

// The line counting the stream's messages not kept: pushed past the cap, dropped on the way, or too large.
const DropNotice = memo(function DropNotice({ count }: { count: number }) {
  const t = useDictionary();
  const counted = useCountText();
  return (
    <li className="tg-drop-notice text-xs text-text-secondary" role="note">
      {counted(t.telegram.messagesDropped, count)}
    </li>
  );
});

// A card draws again only when its event or its place on the graph changes, not for every message
// that arrives above it.
const StreamCard = memo(function StreamCard({ event, placed }: { event: StreamEvent; placed: boolean }) {
  const t = useDictionary();
  const sender = textOrNumberOf(event.senderName) ?? textOrNumberOf(event.senderId) ?? "unknown";
  const signals = textsOf(event.signals) ?? [];
  return (
    <li className="tg-card" data-event-id={String(event.id)}>
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <p className="truncate text-sm font-medium">
            <OutsideText text={textOrNumberOf(event.chatTitle) ?? ""} />
          </p>
          <p className="text-[11px] text-text-tertiary">
            <OutsideText text={sender} /> · {localTime(event.observedAt)}
          </p>
        </div>
        {placed ? (
          <span className="tg-on-graph shrink-0">{t.telegram.onGraph}</span>
        ) : (
          <button
            type="button"
            className="btn-secondary shrink-0 px-2 py-1"
            onClick={() => useAppStore.getState().addStreamEventToGraph(String(event.id), "telegram")}
          >
            <Network size={12} aria-hidden="true" />
            {t.telegram.addToGraph}
          </button>
        )}
      </div>
      <p className="tg-card-text mt-2 text-sm">
        <OutsideText text={textOrNumberOf(event.text) ?? ""} />
      </p>
      {signals.length > 0 && (
        <div className="mt-2 flex flex-wrap gap-1">
          {signals.map((label) => (
            <span key={label} className="tg-tag">
              <OutsideText text={label} />
            </span>
          ))}
        </div>
      )}
    </li>
  );
});
