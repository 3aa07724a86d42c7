import { ChevronDown, Send, ShieldExclamationPoint } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useDictionary } from "../ui/useDictionary";
import type { RiskReview } from "../session";
import { getActiveSession, useAppStore } from "../store";
import { KeyCaps, PALETTE_SHORTCUT_KEYS } from "../ui/KeyCaps";
import { OutsideText } from "../ui/OutsideText";
import { canSend, suggestionChipText } from "./panelRules";

export function RiskCard({ review }: { review: RiskReview }) {
  const t = useDictionary();
  const [open, setOpen] = useState(true);
  const confidence = review.confidence;
  const confidenceText = confidence === "low" || confidence === "medium" || confidence === "high" ? t.confidence[confidence] : "";
  const indicators = Array.isArray(review.groomingIndicators) ? review.groomingIndicators.slice(0, 4) : [];
  const score = typeof review.score === "number" || typeof review.score === "string" ? String(review.score) : "";
  return (
    <section className="risk-card">
      <button type="button" className="risk-card-header" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="risk-card-score">{score}</span>
        <span className="min-w-0 flex-1">
          <span className="risk-card-title">{t.riskReview.title}</span>
          <span className="risk-card-confidence">
            {t.riskReview.confidence}: {confidenceText}
          </span>
        </span>
        <ChevronDown size={14} className={`risk-card-chevron${open ? " risk-card-chevron-open" : ""}`} aria-hidden />
      </button>
      {open && (
        <div className="risk-card-body">
          {indicators.map((indicator, i) => (
            <OutsideText as="p" key={i} className="risk-card-indicator" text={indicator} />
          ))}
          <div className="human-review-badge risk-card-badge">
            <ShieldExclamationPoint size={12} aria-hidden />
            <span>{t.riskReview.humanReview}</span>
          </div>
        </div>
      )}
    </section>
  );
}

const timeOfDay = (timestamp: unknown) => {
  const date = new Date(String(timestamp));
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleTimeString();
};

export function AgentChatPanel() {
  const t = useDictionary();
  const session = useAppStore(getActiveSession);
  const agentRunning = useAppStore((s) => s.agentRunning);
  const sendChatMessage = useAppStore((s) => s.sendChatMessage);
  const executeCommand = useAppStore((s) => s.executeCommand);
  const openCommandPalette = useAppStore((s) => s.openCommandPalette);
  const [draft, setDraft] = useState("");
  const listEnd = useRef<HTMLDivElement>(null);
  const messages = Array.isArray(session?.chatMessages) ? session.chatMessages : [];
  const newestLog = Array.isArray(session?.commandLog) ? session.commandLog[0] : undefined;

  useEffect(() => {
    listEnd.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages.length, newestLog]);

  if (!session) return null;

  async function onSubmit(event: FormEvent) {
    event.preventDefault();
    if (!canSend(draft, useAppStore.getState().agentRunning)) return;
    const text = draft;
    setDraft("");
    await sendChatMessage(text);
  }

  const suggestions = t.commandBar.suggestions.slice(0, 2);
  return (
    <section className="agent-chat-panel">
      <header className="agent-chat-header">
        <div className="min-w-0">
          <div className="agent-chat-kicker">{t.investigation.agentPanel}</div>
          <div className="agent-chat-hint">{t.investigation.chatHint}</div>
        </div>
        <button type="button" className="command-palette-trigger" aria-label={t.commandPalette.title} onClick={() => openCommandPalette()}>
          <KeyCaps keys={PALETTE_SHORTCUT_KEYS} />
        </button>
      </header>
      <div className="agent-chat-list" aria-live="polite">
        {messages.length === 0 ? (
          <div className="agent-chat-empty">
            <p className="agent-chat-empty-title">{t.chat.emptyTitle}</p>
            <p className="agent-chat-empty-body">{t.chat.emptyBody}</p>
            <div className="agent-chat-chips">
              {suggestions.map((suggestion) => (
                <button key={suggestion} type="button" className="agent-chat-chip" onClick={() => void executeCommand(suggestion)}>
                  {suggestionChipText(suggestion)}
                </button>
              ))}
            </div>
          </div>
        ) : (
          messages.map((message, i) => (
            <div key={typeof message?.id === "string" ? message.id : i} className={`agent-chat-row agent-chat-row-${message?.role === "user" ? "user" : "assistant"}`}>
              <div className={message?.role === "user" ? "chat-bubble-user agent-chat-bubble" : "chat-bubble-assistant agent-chat-bubble"}>
                <OutsideText text={message?.content} />
              </div>
              <div className="agent-chat-time">{timeOfDay(message?.timestamp)}</div>
            </div>
          ))
        )}
        {agentRunning && (
          <div className="agent-chat-running">
            <span className="agent-chat-spinner" aria-hidden />
            {t.agent.running}
          </div>
        )}
        <div ref={listEnd} />
      </div>
      {/* Cut to one line; the whole line (an export's folder, say) shows on hover. */}
      {typeof newestLog === "string" && (
        <div className="agent-chat-log" title={newestLog}>
          {newestLog}
        </div>
      )}
      <form className="agent-chat-form" onSubmit={(event) => void onSubmit(event)}>
        <div className="surface-input agent-chat-input-box">
          <input
            className="agent-chat-input"
            value={draft}
            placeholder={t.chat.placeholder}
            disabled={agentRunning}
            aria-label={t.chat.placeholder}
            onChange={(event) => setDraft(event.target.value)}
          />
          <button type="submit" className="btn-primary agent-chat-send" disabled={!canSend(draft, agentRunning)} aria-label={t.chat.send}>
            <Send size={14} aria-hidden />
          </button>
        </div>
      </form>
    </section>
  );
}
