import { useMemo, useState } from "react";
import { Files, LayoutGrid, PanelLeft, Plus, Search, Settings } from "lucide-react";
import type { ReactNode } from "react";
import { useAuthStore } from "../auth/store";
import { useAppStore, type WorkspaceTab } from "../store";
import type { InvestigationSession } from "../session";
import { BrandMark, TelegramIcon } from "../ui/BrandMark";
import { useActiveSession } from "../store/hooks";
import { useDictionary } from "../ui/useDictionary";
import { NewSessionDialog } from "./NewSessionDialog";
import { SessionCard } from "./SessionCard";

const navTabs: readonly { id: WorkspaceTab; icon: () => ReactNode }[] = [
  { id: "canvas", icon: () => <LayoutGrid size={15} /> },
  { id: "telegram", icon: () => <TelegramIcon size={15} /> },
  { id: "artifacts", icon: () => <Files size={15} /> },
];

/** Cases shown in the sidebar: not archived, title matching the search, pinned first, newest first. */
export function listedSessions(sessions: Record<string, InvestigationSession>, search: string): InvestigationSession[] {
  const needle = search.toLowerCase();
  return Object.values(sessions)
    .filter((s) => s.archived !== true && s.title.toLowerCase().includes(needle))
    .sort((a, b) => Number(b.pinned === true) - Number(a.pinned === true) || b.updatedAt.localeCompare(a.updatedAt));
}

export function Sidebar() {
  const t = useDictionary();
  const collapsed = useAppStore((s) => s.sidebarCollapsed);
  // Stored cases that could not be read are not "no sessions".
  const unread = useAppStore((s) => s.workspaceUnread !== null);
  const activeTab = useAppStore((s) => s.activeTab);
  const search = useAppStore((s) => s.sessionSearch);
  const sessions = useAppStore((s) => s.sessions);
  const hermesOnline = useAppStore((s) => s.hermesOnline);
  const userName = useAuthStore((s) => s.user?.name ?? "");
  const logout = useAuthStore((s) => s.logout);
  // From the press until the last save answers (or the refusal asks), the window says what it waits for.
  const signingOut = useAuthStore((s) => s.signingOut && s.signOutRefused === null);
  const active = useActiveSession();
  const [creating, setCreating] = useState(false);
  const { toggleSidebar, setActiveTab, setSessionSearch, openSettings } = useAppStore.getState();

  const listed = useMemo(() => listedSessions(sessions, search), [sessions, search]);
  const pinned = listed.filter((s) => s.pinned === true);
  const unpinned = listed.filter((s) => s.pinned !== true);
  const card = (s: InvestigationSession) => <SessionCard key={s.id} session={s} active={s.id === active?.id} />;

  const gear = (
    <button type="button" className="nav-item justify-center px-2" aria-label={t.settings.title} title={t.settings.title} onClick={() => openSettings()}>
      <Settings size={14} />
    </button>
  );

  return (
    <aside
      className="surface-sidebar flex h-full shrink-0 flex-col overflow-hidden transition-[width] duration-200 ease-out"
      style={{ width: collapsed ? 56 : 268 }}
    >
      <div className={collapsed ? "lv-chrome-bar flex-col justify-center gap-0.5 px-0" : "lv-chrome-bar gap-2.5"}>
        <BrandMark size={28} />
        {!collapsed && (
          <div className="flex min-w-0 flex-1 flex-col">
            <span className="font-display truncate text-sm leading-tight">Lumivane</span>
            <span className="drovant-label">{t.nav.reviewDesk}</span>
          </div>
        )}
        <button
          type="button"
          className={collapsed ? "p-0.5 text-text-secondary hover:text-text-primary" : "p-1 text-text-secondary hover:text-text-primary"}
          aria-label={collapsed ? t.nav.expandSidebar : t.nav.collapseSidebar}
          title={collapsed ? t.nav.expandSidebar : t.nav.collapseSidebar}
          onClick={toggleSidebar}
        >
          <PanelLeft size={16} />
        </button>
      </div>

      <nav className="flex flex-col py-2">
        {navTabs.map((tab) => {
          const label = t.nav[tab.id];
          return (
            <button
              key={tab.id}
              type="button"
              disabled={!active}
              title={label}
              aria-label={label}
              className={active && activeTab === tab.id ? "lv-nav-tab lv-nav-tab-active" : "lv-nav-tab"}
              onClick={() => setActiveTab(tab.id)}
            >
              {tab.icon()}
              {!collapsed && <span>{label}</span>}
            </button>
          );
        })}
      </nav>

      {collapsed ? (
        <div className="flex-1" />
      ) : (
        <div className="flex min-h-0 flex-1 flex-col gap-3 px-3 pt-1">
          <button type="button" className="lv-create-session" onClick={() => setCreating(true)}>
            <Plus size={13} />
            {t.nav.newSession}
          </button>
          <label className="surface-input flex items-center gap-2 px-2.5 py-1.5">
            <Search size={13} className="shrink-0 text-text-tertiary" />
            <input
              className="w-full text-sm outline-none"
              placeholder={t.nav.searchSessions}
              aria-label={t.nav.searchSessions}
              value={search}
              onChange={(e) => setSessionSearch(e.target.value)}
            />
          </label>
          <div className="-mx-3 flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 pb-3">
            {pinned.length > 0 && (
              <section className="flex flex-col gap-1.5" aria-label={t.nav.pinned}>
                <h3 className="drovant-label">{t.nav.pinned}</h3>
                {pinned.map(card)}
              </section>
            )}
            <section className="flex flex-col gap-1.5" aria-label={t.nav.sessions}>
              <h3 className="drovant-label flex justify-between">
                <span>{t.nav.sessions}</span>
                {/* Unread stored cases are not counted: a number would say how many there are. */}
                {!unread && <span data-testid="session-count">{listed.length}</span>}
              </h3>
              {unread && <p className="text-xs text-text-tertiary">{t.nav.storedUnread}</p>}
              {listed.length === 0 ? !unread && <p className="text-xs text-text-tertiary">{t.nav.noSessions}</p> : unpinned.map(card)}
            </section>
          </div>
        </div>
      )}

      <footer className={collapsed ? "flex flex-col items-center border-t border-border py-2" : "flex flex-col gap-2 border-t border-border p-3"}>
        {collapsed ? (
          gear
        ) : (
          <>
            <div className="flex min-w-0 flex-col">
              <span className="truncate text-sm font-medium">{userName}</span>
              <span className={hermesOnline ? "font-mono text-[10px] text-emerald-600 uppercase" : "font-mono text-[10px] text-text-tertiary uppercase"}>
                {hermesOnline ? t.agent.gatewayReady : t.agent.gatewayOffline}
              </span>
            </div>
            {signingOut && (
              <p role="status" className="text-xs text-text-secondary">
                {t.auth.signingOut}
              </p>
            )}
            <div className="flex gap-1.5">
              <button type="button" className="nav-item flex-1 justify-center px-2 py-1.5 text-[10px]" onClick={() => openSettings("account")}>
                {t.settings.tabs.account}
              </button>
              {gear}
              {/* Not `disabled`: the button keeps the focus while the sign-out waits; a second press does nothing. */}
              <button
                type="button"
                className="nav-item flex-1 justify-center px-2 py-1.5 text-[10px] aria-disabled:opacity-50"
                aria-disabled={signingOut || undefined}
                onClick={() => void logout()}
              >
                {t.auth.signOut}
              </button>
            </div>
          </>
        )}
      </footer>
      <NewSessionDialog open={creating} onClose={() => setCreating(false)} />
    </aside>
  );
}
