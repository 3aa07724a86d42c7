import type { MouseEvent } from "react";
import { Pin } from "lucide-react";
import { useAppStore } from "../store";
import type { InvestigationSession } from "../session";
import { OutsideText } from "../ui/OutsideText";
import { SessionMenu } from "./SessionMenu";

function subtitle(session: InvestigationSession): string {
  const last = session.chatMessages[session.chatMessages.length - 1];
  return last ? last.content : session.caseName;
}

export function SessionCard({ session, active }: { session: InvestigationSession; active: boolean }) {
  // Shift+click pins without opening; the test runs in the capture phase so neither the card
  // nor its menu sees that click.
  function onClickCapture(event: MouseEvent<HTMLDivElement>) {
    // Clicks in the menu's dialogs (portalled) reach here through the component tree only.
    if (!event.shiftKey || !event.currentTarget.contains(event.target as Node)) return;
    event.stopPropagation();
    event.preventDefault();
    useAppStore.getState().togglePinSession(session.id);
  }

  function onClick(event: MouseEvent<HTMLDivElement>) {
    // Clicks from the menu's portalled overlays reach here through the component tree only.
    if (!event.currentTarget.contains(event.target as Node)) return;
    useAppStore.getState().selectSession(session.id);
  }

  return (
    <div
      role="button"
      tabIndex={0}
      className={active ? "lv-session-card lv-session-card-active" : "lv-session-card"}
      onClickCapture={onClickCapture}
      onClick={onClick}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
          event.preventDefault();
          useAppStore.getState().selectSession(session.id);
        }
      }}
    >
      <span className="lv-session-accent" />
      <div className="lv-session-body items-start">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <OutsideText as="span" className="truncate text-sm font-medium" text={session.title} title />
            {session.pinned && <Pin size={11} className="shrink-0 text-text-tertiary" aria-hidden />}
          </div>
          <div className="truncate text-xs text-text-tertiary">
            <OutsideText text={subtitle(session)} />
          </div>
        </div>
        <SessionMenu session={session} />
      </div>
    </div>
  );
}
