// The page's one state store after sign-in: display settings, the sessions map with the open
// case, dialog state and the core's actions; the desk installs each feature's slice into it.
// Actions publish new values; published objects are never changed in place.
import { create } from "zustand";
import { allAtOrigin, gridLayout, type SignalEdge } from "../graph";
import {
  applyGraphStyle,
  loadSettings,
  loadWorkspace,
  newInvestigationSession,
  noteCaseDeleted,
  pickActiveSessionId,
  resumeSaving,
  retryWorkspaceLoad,
  saveBeforeSignOut,
  saveSessionsNow,
  saveSettings,
  scheduleSessionSave,
  holdSessionSave,
  forgetUnsavedState,
  setPersistenceHooks,
  touchSession,
  type InvestigationSession,
  type SessionMap,
} from "../session";
import { appendAudit, logCommand } from "./caseLog";
import { downloadCaseExport, takePendingExport } from "./caseExport";
import { loadInitialIntegrationConfig } from "../session/integrations";
import { fail, getActiveSession, ok, say } from "./helpers";
import { graphChangeRules } from "./graphChanges";
import type { AppActions, AppState, AppStore, CoreActions, SessionChange } from "./types";
import { displayStore, startDisplaySettings } from "./display";

type SaveMode = "save" | "hold" | "none";

export function initialState(): AppState {
  const settings = loadSettings();
  const initialIntegrationConfig = loadInitialIntegrationConfig();
  return {
    ...startDisplaySettings(),
    graphStyle: settings.graphStyle,
    sidebarCollapsed: settings.sidebarCollapsed,
    settingsOpen: false,
    settingsTab: "appearance",
    agentRunning: false,
    hermesOnline: false,
    nvidiaReady: false,
    integrationConfig: initialIntegrationConfig,
    savedIntegrationConfig: initialIntegrationConfig,
    integrationStatus: null,
    activeSessionId: null,
    activeTab: "canvas",
    sessionSearch: "",
    sessions: {},
    briefModalOpen: false,
    commandPaletteOpen: false,
    closedNodeCard: null,
    unsavedReason: null,
    workspaceUnread: null,
    pendingExports: [],
  };
}

function has(map: SessionMap, id: string): boolean {
  return Object.prototype.hasOwnProperty.call(map, id);
}

/** A case opens with its stored selection shown on the canvas, its node card closed. */
function openedCaseCard(sessions: SessionMap, id: string | null): AppState["closedNodeCard"] {
  const nodeId = id !== null && has(sessions, id) ? sessions[id].selectedNodeId : null;
  return id !== null && typeof nodeId === "string" ? { caseId: id, nodeId } : null;
}

export const useAppStore = create<AppStore>()((set, get) => {
  /**
   * Publishes a change to a known case through `touchSession`, with `patch` in the same update.
   * "save" schedules the debounced save (with the active id the patch leaves); "hold" drops a
   * pending one because a change that saves is sure to follow (the end of a drag); "none" leaves
   * the schedule alone, for display fields that no reader needs saved at once.
   */
  function commit(id: string, change: SessionChange, save: SaveMode = "save", patch: Partial<AppState> = {}): void {
    const { sessions } = get();
    if (!has(sessions, id)) return;
    const next = { ...sessions, [id]: touchSession(change(sessions[id])) };
    const activeSessionId = "activeSessionId" in patch ? patch.activeSessionId! : get().activeSessionId;
    if (save === "save") scheduleSessionSave(next, activeSessionId);
    else if (save === "hold") holdSessionSave();
    set({ ...patch, sessions: next });
  }

  function commitMany(changes: ReadonlyMap<string, SessionChange>): void {
    const { sessions, activeSessionId } = get();
    const next = { ...sessions };
    let changed = false;
    for (const [id, change] of changes) {
      if (!has(sessions, id)) continue;
      next[id] = touchSession(change(sessions[id]));
      changed = true;
    }
    if (!changed) return;
    scheduleSessionSave(next, activeSessionId);
    set({ sessions: next });
  }

  function updateActiveSession(change: SessionChange, save: SaveMode = "save"): void {
    const id = get().activeSessionId;
    if (id !== null) commit(id, change, save);
  }

  function persistSettings(patch: Partial<AppState>): void {
    const next = { ...get(), ...patch };
    saveSettings(next.theme, next.language, next.graphStyle, next.sidebarCollapsed);
    set(patch);
  }

  /**
   * Applies the canvas widget's changes to the open case's nodes or edges. Changes for items the
   * case does not hold (the halo view's provisional nodes) apply to nothing: they must not stamp
   * or save the case.
   */
  function applyWidgetChanges<K extends "nodes" | "edges", C extends { type: string; id?: string }>(
    key: K,
    changes: C[],
    apply: (applicable: C[], items: InvestigationSession[K]) => InvestigationSession[K],
  ): void {
    const session = getActiveSession(get());
    if (!session) return;
    const ids = new Set(session[key].map((item) => item.id));
    const applicable = changes.filter((c) => c.type === "add" || (c.id !== undefined && ids.has(c.id)));
    if (applicable.length === 0) return;
    // A drag reports every step; the case is saved once, with the step that ends it. The widget's
    // selection flags are display fields: the case's selectedNodeId is what is saved.
    const midDrag = applicable.some((c) => c.type === "position" && (c as { dragging?: boolean }).dragging === true);
    const selectOnly = applicable.every((c) => c.type === "select");
    updateActiveSession((s) => ({ ...s, [key]: apply(applicable, s[key]) }), midDrag ? "hold" : selectOnly ? "none" : "save");
  }

  return {
    ...initialState(),

    updateActiveSession,
    updateSessionById: commit,
    updateSessionsById: commitMany,

    setTheme: (theme) => persistSettings({ theme }),
    setLanguage: (language) => persistSettings({ language }),
    setGraphStyle: (graphStyle) => {
      persistSettings({ graphStyle });
      updateActiveSession((s) => applyGraphStyle(s, graphStyle));
    },
    toggleSidebar: () => persistSettings({ sidebarCollapsed: !get().sidebarCollapsed }),
    openSettings: (tab) => set({ settingsOpen: true, settingsTab: tab ?? get().settingsTab ?? "appearance" }),
    closeSettings: () => set({ settingsOpen: false }),
    setSettingsTab: (settingsTab) => set({ settingsTab }),
    setActiveTab: (activeTab) => set({ activeTab }),
    setSessionSearch: (sessionSearch) => set({ sessionSearch }),
    openCommandPalette: () => set({ commandPaletteOpen: true }),
    closeCommandPalette: () => set({ commandPaletteOpen: false }),
    toggleCommandPalette: () => set({ commandPaletteOpen: !get().commandPaletteOpen }),

    createSession: (name) => {
      const trimmed = name.trim();
      if (trimmed === "") return "";
      const session = appendAudit(newInvestigationSession(trimmed), "case.created", `Case opened: ${trimmed}`);
      const sessions = { ...get().sessions, [session.id]: session };
      set({ sessions, activeSessionId: session.id, activeTab: "canvas" });
      void saveSessionsNow(sessions, session.id);
      return session.id;
    },
    selectSession: (id) => {
      const { sessions } = get();
      if (!has(sessions, id)) return;
      set({ activeSessionId: id, activeTab: "canvas", closedNodeCard: openedCaseCard(sessions, id) });
      scheduleSessionSave(sessions, id);
    },
    deleteSession: (id) => {
      const sessions = { ...get().sessions };
      delete sessions[id];
      noteCaseDeleted(id);
      const activeSessionId = get().activeSessionId === id ? null : get().activeSessionId;
      set({ sessions, activeSessionId });
      void saveSessionsNow(sessions, activeSessionId);
    },
    togglePinSession: (id) => commit(id, (s) => ({ ...s, pinned: !s.pinned })),
    renameSession: (id, name) => {
      const trimmed = name.trim();
      if (trimmed !== "") commit(id, (s) => ({ ...s, title: trimmed, caseName: trimmed }));
    },
    archiveSession: (id) => {
      const activeSessionId = get().activeSessionId === id ? null : get().activeSessionId;
      commit(id, (s) => ({ ...s, archived: true, pinned: false }), "save", { activeSessionId });
    },
    exportSession: (id) => {
      const session = get().sessions[id];
      if (!session || !has(get().sessions, id)) return;
      const fileName = downloadCaseExport(session);
      set({ pendingExports: [...get().pendingExports, { caseId: id, fileName }] });
    },
    caseExportFinished: (report) => {
      const r: Record<string, unknown> = typeof report === "object" && report !== null ? (report as Record<string, unknown>) : {};
      const text = (key: string) => (typeof r[key] === "string" ? (r[key] as string) : undefined);
      const pendingExports = [...get().pendingExports];
      const taken = takePendingExport(pendingExports, text("suggestedName"));
      if (!taken) return;
      set({ pendingExports });
      const name = text("name");
      const line =
        name !== undefined
          ? say(get, "sessions.exported", { name, folder: text("folder") ?? "" })
          : say(get, "sessions.exportFailed", { error: text("error") ?? "" });
      commit(taken.caseId, (s) => logCommand(s, line));
    },
    copySessionId: (id) => {
      try {
        void navigator.clipboard?.writeText(id).catch(() => undefined);
      } catch {
        // A clipboard the web view refuses is ignored.
      }
    },
    hydrateSessions: async () => {
      try {
        const loaded = await loadWorkspace();
        const activeSessionId = pickActiveSessionId(loaded.sessions, loaded.activeSessionId);
        set({
          sessions: loaded.sessions,
          activeSessionId,
          closedNodeCard: openedCaseCard(loaded.sessions, activeSessionId),
          workspaceUnread: loaded.failure ?? null,
        });
        // A stored Live mark is true only while its monitor runs: it may have ended with the program.
        void get().syncTelegramMonitor();
        console.info(
          `[Lumivane] Hydrated ${Object.keys(loaded.sessions).length} session(s), active=${activeSessionId ?? "none"}`,
        );
      } catch (error) {
        console.error("[Lumivane] hydrateSessions failed:", error);
        set({ sessions: {}, activeSessionId: null });
      }
    },
    retryWorkspaceLoad: async () => {
      const failure = await retryWorkspaceLoad();
      // Read meanwhile (a save read it first), or signed out: nothing to say.
      if (failure !== null && get().workspaceUnread !== null) set({ workspaceUnread: failure });
    },
    flushSessions: () => saveBeforeSignOut(() => ({ sessions: get().sessions, activeSessionId: get().activeSessionId })),
    resumeSessions: () => resumeSaving({ sessions: get().sessions, activeSessionId: get().activeSessionId }),
    clearSessions: () => {
      forgetUnsavedState();
      set({ sessions: {}, activeSessionId: null, workspaceUnread: null });
    },

    // A click on a node (even the selected one) opens its card again.
    setSelectedNodeId: (selectedNodeId) => {
      if (get().closedNodeCard !== null) set({ closedNodeCard: null });
      updateActiveSession((s) => ({ ...s, selectedNodeId }));
    },
    // The card closes but its node stays selected, so the edit bar and Correlate act on it.
    closeNodeCard: () => {
      const session = getActiveSession(get());
      const nodeId = session?.selectedNodeId;
      if (session && typeof nodeId === "string") set({ closedNodeCard: { caseId: session.id, nodeId } });
    },
    onNodesChange: (changes) => {
      applyWidgetChanges("nodes", changes, (applicable, nodes) => graphChangeRules().applyNodeChanges(applicable, nodes));
      // A node removed through the widget takes every edge that touches it, shown or hidden, and a
      // selection that names it: the widget only removes the edges it draws.
      const removed = new Set(changes.flatMap((c) => (c.type === "remove" ? [c.id] : [])));
      const session = getActiveSession(get());
      if (removed.size === 0 || !session) return;
      const stale = (id: string | null) => id !== null && removed.has(id) && !session.nodes.some((n) => n.id === id);
      const touches = (e: SignalEdge) => stale(e.source) || stale(e.target);
      if (!stale(session.selectedNodeId) && !session.edges.some(touches)) return;
      updateActiveSession((s) => ({
        ...s,
        edges: s.edges.filter((e) => !touches(e)),
        selectedNodeId: stale(s.selectedNodeId) ? null : s.selectedNodeId,
      }));
    },
    onEdgesChange: (changes) =>
      applyWidgetChanges("edges", changes, (applicable, edges) => graphChangeRules().applyEdgeChanges(applicable, edges)),
    onConnect: (connection) => {
      const { source, target } = connection;
      if (!source || !target) return;
      const sourceHandle = connection.sourceHandle ?? null;
      const targetHandle = connection.targetHandle ?? null;
      const id = `manual-${source}-${target}`;
      updateActiveSession((s) => {
        const exists = s.edges.some(
          (e) =>
            e.id === id ||
            (e.source === source &&
              e.target === target &&
              (e.sourceHandle ?? null) === sourceHandle &&
              (e.targetHandle ?? null) === targetHandle),
        );
        const edge: SignalEdge = { id, source, target, type: "signal", animated: true, data: { relationType: "observed" } };
        if (sourceHandle !== null) edge.sourceHandle = sourceHandle;
        if (targetHandle !== null) edge.targetHandle = targetHandle;
        return { ...s, edges: exists ? s.edges : [...s.edges, edge], activeTool: "select" };
      });
    },
    removeGraphNode: (nodeId) =>
      updateActiveSession((s) => ({
        ...s,
        nodes: s.nodes.filter((n) => n.id !== nodeId),
        edges: s.edges.filter((e) => e.source !== nodeId && e.target !== nodeId),
        selectedNodeId: s.selectedNodeId === nodeId ? null : s.selectedNodeId,
      })),
    removeGraphEdge: (edgeId) => updateActiveSession((s) => ({ ...s, edges: s.edges.filter((e) => e.id !== edgeId) })),
    disconnectNodes: (source, target) =>
      updateActiveSession((s) => ({
        ...s,
        edges: s.edges.filter((e) => !(e.source === source && e.target === target)),
      })),
    ensureHaloLayout: () => {
      const session = getActiveSession(get());
      if (session && allAtOrigin(session.nodes)) updateActiveSession((s) => ({ ...s, nodes: gridLayout(s.nodes) }));
    },
    setScanTarget: (target, context) =>
      updateActiveSession((s) => ({
        ...s,
        // Held as typed, so the field can be emptied; the scan trims it.
        scanTarget: target,
        scanContext: context?.trim() || s.scanContext,
      })),
    setActiveTool: (activeTool) => updateActiveSession((s) => ({ ...s, activeTool })),
    setIntelStripOpen: (intelStripOpen) => updateActiveSession((s) => ({ ...s, intelStripOpen })),
    setActiveMonitorPlatform: (activeMonitorPlatform) => updateActiveSession((s) => ({ ...s, activeMonitorPlatform })),

    runWatch: (rawKeyword) => {
      const keyword = rawKeyword.trim();
      const session = getActiveSession(get());
      if (!session) return fail("Create a session first.");
      // A blank keyword would match every node; it is refused with the usage hint.
      if (keyword === "") {
        const message = say(get, "commands.watchHint");
        updateActiveSession((s) => logCommand(s, message));
        return fail(message);
      }
      if (session.watchlist.includes(keyword)) {
        const message = say(get, "commands.watchExists", { keyword });
        updateActiveSession((s) => logCommand(s, message));
        return fail(message);
      }
      const message = say(get, "commands.watchAdded", { keyword });
      updateActiveSession((s) => logCommand({ ...s, watchlist: [...s.watchlist, keyword], activeTool: "watch" }, message));
      return ok(message);
    },
  } satisfies AppState & CoreActions as AppStore;
});

/**
 * Adds the features' actions to the store. The desk does this once, before any view that calls
 * them is drawn; the core's own actions work without it.
 */
export function installSlices(actions: Omit<AppActions, keyof CoreActions>): void {
  useAppStore.setState(actions as Partial<AppStore>);
}

// Stored cases read by a later successful load (only those the page never knew) join memory.
setPersistenceHooks({
  currentActiveId: () => useAppStore.getState().activeSessionId,
  currentState: () => {
    const { sessions, activeSessionId } = useAppStore.getState();
    return { sessions, activeSessionId };
  },
  mergeRecoveredCases: (recovered, storedActiveId) => {
    const { sessions: current, activeSessionId: active } = useAppStore.getState();
    const sessions = { ...current };
    for (const [id, session] of Object.entries(recovered)) {
      if (!has(sessions, id)) sessions[id] = session;
    }
    // A case the analyst opened meanwhile stays open; else the stored choice, as at sign-in.
    if (active !== null) {
      useAppStore.setState({ sessions, workspaceUnread: null });
    } else {
      const activeSessionId = pickActiveSessionId(sessions, storedActiveId);
      useAppStore.setState({ sessions, activeSessionId, closedNodeCard: openedCaseCard(sessions, activeSessionId), workspaceUnread: null });
    }
    // The cases read late carry stored Live marks: true only while their monitor runs.
    if (Object.keys(recovered).length > 0) void useAppStore.getState().syncTelegramMonitor();
  },
  saveStateChanged: (unsavedReason) => useAppStore.setState({ unsavedReason }),
});

// The sign-in screen reads theme and language from the display store; keep it in step.
useAppStore.subscribe(({ theme, language }) => {
  const shown = displayStore.getState();
  if (shown.theme !== theme || shown.language !== language) displayStore.setState({ theme, language });
});
