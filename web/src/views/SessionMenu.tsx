import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { Archive, Copy, Ellipsis, Pencil, Pin, Share2, Trash2, type LucideIcon } from "lucide-react";
import { useAppStore } from "../store";
import type { InvestigationSession } from "../session";
import { useDictionary } from "../i18n/useDictionary";
import { NameDialog } from "./NameDialog";
import { ThemePortal } from "./ThemePortal";

const MENU_WIDTH = 196;

/** Where the menu opens: under the trigger, right-aligned to it, kept 8 px inside the window. */
export function menuPosition(trigger: { bottom: number; right: number }, windowWidth: number): { top: number; left: number } {
  const left = Math.min(Math.max(trigger.right - MENU_WIDTH, 8), windowWidth - MENU_WIDTH - 8);
  return { top: trigger.bottom + 6, left };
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
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const open = position !== null;

  useEffect(() => {
    if (!open) return;
    function onKey(event: KeyboardEvent) {
      if (event.key === "Escape") setPosition(null);
    }
    function onPress(event: MouseEvent) {
      const target = event.target as Node;
      if (menu.current?.contains(target) || trigger.current?.contains(target)) return;
      setPosition(null);
    }
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open]);

  function toggle(event: ReactMouseEvent) {
    event.stopPropagation();
    if (open) {
      setPosition(null);
      return;
    }
    const rect = trigger.current!.getBoundingClientRect();
    setPosition(menuPosition(rect, window.innerWidth));
  }

  const items: Item[] = [
    { id: "pin", label: session.pinned ? t.sessions.unpin : t.sessions.pin, icon: Pin, run: () => actions.togglePinSession(session.id) },
    { id: "copy", label: t.sessions.copyId, icon: Copy, run: () => void actions.copySessionId(session.id) },
    { id: "export", label: t.sessions.export, icon: Share2, run: () => actions.exportSession(session.id) },
    { id: "rename", label: t.sessions.rename, icon: Pencil, run: () => setRenaming(session.title) },
    { id: "archive", label: t.sessions.archive, icon: Archive, run: () => actions.archiveSession(session.id) },
    {
      id: "delete",
      label: t.sessions.delete,
      icon: Trash2,
      danger: true,
      run: () => {
        if (window.confirm(t.sessions.deleteConfirm)) actions.deleteSession(session.id);
      },
    },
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
      >
        <Ellipsis size={14} />
      </button>
      {position && (
        <ThemePortal theme={theme}>
          <div ref={menu} role="menu" className="session-dropdown" style={{ top: position.top, left: position.left }} onClick={(e) => e.stopPropagation()}>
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
                    if (item.id !== "rename") setPosition(null);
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
          theme={theme}
          title={t.sessions.rename}
          value={renaming}
          onChange={setRenaming}
          cancelLabel={t.settings.close}
          submitLabel={t.sessions.rename}
          onCancel={() => setRenaming(null)}
          onSubmit={(name) => {
            actions.renameSession(session.id, name);
            setRenaming(null);
            setPosition(null);
          }}
        >
          <p className="text-sm text-text-secondary">{t.sessions.renamePrompt}</p>
        </NameDialog>
      )}
    </>
  );
}
