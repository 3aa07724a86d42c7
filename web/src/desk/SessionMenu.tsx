import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { Archive, Copy, Ellipsis, Pencil, Pin, Share2, Trash2, type LucideIcon } from "lucide-react";
import { useAppStore } from "../store";
import type { InvestigationSession } from "../session";
import { useDictionary } from "../ui/useDictionary";
import { Modal, useOverlayLayer } from "../ui/Modal";
import { NameDialog } from "./NameDialog";
import { ThemePortal } from "../ui/ThemePortal";

const MENU_WIDTH = 196;
const GAP = 6;
const MARGIN = 8;

/**
 * Where the menu opens: under the trigger, right-aligned to it, kept 8 px inside the window; above
 * the trigger when it would run past the window's bottom, and pinned to the bottom margin when it
 * fits on neither side.
 */
export function menuPosition(
  trigger: { top?: number; bottom: number; right: number },
  windowWidth: number,
  windowHeight = Number.POSITIVE_INFINITY,
  menuHeight = 0,
): { top: number; left: number } {
  const left = Math.min(Math.max(trigger.right - MENU_WIDTH, MARGIN), windowWidth - MENU_WIDTH - MARGIN);
  const below = trigger.bottom + GAP;
  if (below + menuHeight <= windowHeight - MARGIN) return { top: below, left };
  const above = (trigger.top ?? trigger.bottom) - GAP - menuHeight;
  if (above >= MARGIN) return { top: above, left };
  return { top: Math.max(MARGIN, windowHeight - MARGIN - menuHeight), left };
}

interface Item {
  id: string;
  label: string;
  icon: LucideIcon;
  danger?: boolean;
  run(): void;
}

export function SessionMenu({ session }: { session: InvestigationSession }) {
  const t = useDictionary();
  const theme = useAppStore((s) => s.theme);
  const actions = useAppStore.getState();
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const cancelDelete = useRef<HTMLButtonElement>(null);
  const open = position !== null;
  const close = () => setPosition(null);

  useOverlayLayer({ open, kind: "menu", element: menu, onClose: close, returnFocus: trigger });

  // The position is measured against the trigger when the menu opens: once the list scrolls or the
  // window changes size the menu would float over another case, so it closes instead.
  useEffect(() => {
    if (!open) return;
    function onPress(event: MouseEvent) {
      const target = event.target as Node;
      if (menu.current?.contains(target) || trigger.current?.contains(target)) return;
      close();
    }
    function onScroll(event: Event) {
      if (event.target instanceof Node && menu.current?.contains(event.target)) return;
      close();
    }
    document.addEventListener("mousedown", onPress);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", close);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", close);
    };
  }, [open]);

  // Once drawn, its height is known: open upward when it would leave the window.
  useLayoutEffect(() => {
    if (!open || !menu.current || !trigger.current) return;
    const next = menuPosition(trigger.current.getBoundingClientRect(), window.innerWidth, window.innerHeight, menu.current.offsetHeight);
    if (next.top !== position.top || next.left !== position.left) setPosition(next);
  }, [open, position]);

  function toggle(event: ReactMouseEvent) {
    event.stopPropagation();
    if (open) {
      close();
      return;
    }
    setPosition(menuPosition(trigger.current!.getBoundingClientRect(), window.innerWidth));
  }

  function onTriggerKey(event: KeyboardEvent) {
    if (event.key === "ArrowDown" && !open) {
      event.preventDefault();
      setPosition(menuPosition(trigger.current!.getBoundingClientRect(), window.innerWidth));
    }
  }

  // Arrows move between the items (wrapping), Home and End jump; Tab leaves the menu closed.
  function onMenuKey(event: KeyboardEvent) {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const go = (index: number) => {
      event.preventDefault();
      items[(index + items.length) % items.length]?.focus();
    };
    if (event.key === "ArrowDown") go(at + 1);
    else if (event.key === "ArrowUp") go(at < 0 ? items.length - 1 : at - 1);
    else if (event.key === "Home") go(0);
    else if (event.key === "End") go(items.length - 1);
    else if (event.key === "Tab") {
      event.preventDefault();
      close();
      trigger.current?.focus();
    }
  }

  const items: Item[] = [
    { id: "pin", label: session.pinned ? t.sessions.unpin : t.sessions.pin, icon: Pin, run: () => actions.togglePinSession(session.id) },
    { id: "copy", label: t.sessions.copyId, icon: Copy, run: () => void actions.copySessionId(session.id) },
    { id: "export", label: t.sessions.export, icon: Share2, run: () => actions.exportSession(session.id) },
    { id: "rename", label: t.sessions.rename, icon: Pencil, run: () => setRenaming(session.title) },
    { id: "archive", label: t.sessions.archive, icon: Archive, run: () => actions.archiveSession(session.id) },
    { id: "delete", label: t.sessions.delete, icon: Trash2, danger: true, run: () => setConfirmingDelete(true) },
  ];

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className={open ? "session-menu-trigger session-menu-trigger-open" : "session-menu-trigger"}
        aria-label={t.sessions.menu}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
        onKeyDown={onTriggerKey}
      >
        <Ellipsis size={14} />
      </button>
      {position && (
        <ThemePortal theme={theme}>
          <div
            ref={menu}
            role="menu"
            aria-label={t.sessions.menu}
            className="session-dropdown"
            style={{ top: position.top, left: position.left }}
            onClick={(e) => e.stopPropagation()}
            onKeyDown={onMenuKey}
          >
            {items.map((item) => {
              const Icon = item.icon;
              return (
                <button
                  key={item.id}
                  type="button"
                  role="menuitem"
                  className={item.danger ? "session-dropdown-item session-dropdown-item-danger" : "session-dropdown-item"}
                  onClick={() => {
                    item.run();
                    if (item.id !== "rename") close();
                  }}
                >
                  <Icon size={13} />
                  {item.label}
                </button>
              );
            })}
          </div>
        </ThemePortal>
      )}
      {renaming !== null && (
        <NameDialog
          title={t.sessions.rename}
          value={renaming}
          onChange={setRenaming}
          cancelLabel={t.settings.close}
          submitLabel={t.sessions.rename}
          onCancel={() => setRenaming(null)}
          returnFocus={trigger}
          onSubmit={(name) => {
            actions.renameSession(session.id, name);
            setRenaming(null);
            close();
          }}
        >
          <p className="text-sm text-text-secondary">{t.sessions.renamePrompt}</p>
        </NameDialog>
      )}
      {confirmingDelete && (
        <Modal
          role="alertdialog"
          label={`${t.sessions.delete}: ${session.title}`}
          onClose={() => setConfirmingDelete(false)}
          initialFocus={cancelDelete}
          returnFocus={trigger}
        >
          <div className="flex flex-col gap-3" onClick={(e) => e.stopPropagation()}>
            <h2 className="font-display text-base">{t.sessions.delete}</h2>
            <p className="session-delete-name break-words text-sm font-semibold">{session.title}</p>
            <p className="text-sm text-text-secondary">{t.sessions.deleteConfirm}</p>
            <div className="flex justify-end gap-2">
              <button ref={cancelDelete} type="button" className="btn-secondary px-3 py-2" onClick={() => setConfirmingDelete(false)}>
                {t.sessions.cancel}
              </button>
              <button
                type="button"
                className="btn-impact px-3 py-2"
                onClick={() => {
                  setConfirmingDelete(false);
                  actions.deleteSession(session.id);
                }}
              >
                {t.sessions.delete}
              </button>
            </div>
          </div>
        </Modal>
      )}
    </>
  );
}
