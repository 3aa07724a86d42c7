import type { Connection, EdgeChange, NodeChange } from "@xyflow/react";
import type { CanvasNode, GraphStyle, SignalEdge, ThemeId } from "../graph";
import type { Language } from "../i18n";
import type { InvestigationSession, SessionMap, ToolId } from "../session";
import type { PendingExport } from "./caseExport";
import type { IntegrationConfigPayload, IntegrationStatusPayload } from "../native/commands";

export type { IntegrationConfigPayload, IntegrationStatusPayload };

/** The answer of every desk action the analyst triggers; the message is in the current language. */
export interface CommandResult {
  message: string;
  success: boolean;
}

export type WorkspaceTab = "canvas" | "telegram" | "artifacts";

export type SettingsTabId =
  | "appearance"
  | "language"
  | "account"
  | "graph"
  | "hermes"
  | "nvidia"
  | "telegram"
  | "setup"
  | "about";

export type SessionChange = (session: InvestigationSession) => InvestigationSession;

export interface AppState {
  theme: ThemeId;
  language: Language;
  graphStyle: GraphStyle;
  sidebarCollapsed: boolean;
  settingsOpen: boolean;
  settingsTab: SettingsTabId;
  agentRunning: boolean;
  hermesOnline: boolean;
  nvidiaReady: boolean;
  integrationConfig: IntegrationConfigPayload;
  /** The configuration as last saved or read from the store: what the status is asked about. */
  savedIntegrationConfig: IntegrationConfigPayload;
  integrationStatus: IntegrationStatusPayload | null;
  activeSessionId: string | null;
  activeTab: WorkspaceTab;
  sessionSearch: string;
  sessions: SessionMap;
  briefModalOpen: boolean;
  commandPaletteOpen: boolean;
  /** The selection whose node card the analyst closed; the node stays selected behind it. */
  closedNodeCard: { caseId: string; nodeId: string } | null;
  /** Why the workspace is not saved (the secure store's refusal), or null while saves go through. */
  unsavedReason: string | null;
  /** Why the stored workspace could not be read at sign-in, or null once it was read. */
  workspaceUnread: string | null;
  /** Case exports the shell has not reported on yet, oldest first. */
  pendingExports: PendingExport[];
}

/** The store core's own actions. */
export interface CoreActions {
  // Updaters
  updateActiveSession(change: SessionChange): void;
  updateSessionById(id: string, change: SessionChange): void;
  /** Changes several cases in one store update (cases that no longer exist are skipped). */
  updateSessionsById(changes: ReadonlyMap<string, SessionChange>): void;

  // Settings and display
  setTheme(theme: ThemeId): void;
  setLanguage(language: Language): void;
  setGraphStyle(style: GraphStyle): void;
  toggleSidebar(): void;
  openSettings(tab?: SettingsTabId): void;
  closeSettings(): void;
  setSettingsTab(tab: SettingsTabId): void;
  setActiveTab(tab: WorkspaceTab): void;
  setSessionSearch(text: string): void;
  openCommandPalette(): void;
  closeCommandPalette(): void;
  toggleCommandPalette(): void;

  // Cases
  createSession(name: string): string;
  selectSession(id: string): void;
  deleteSession(id: string): void;
  togglePinSession(id: string): void;
  renameSession(id: string, name: string): void;
  archiveSession(id: string): void;
  exportSession(id: string): void;
  /** The shell's report on a finished download: the exported case's status line says where it went. */
  caseExportFinished(report: unknown): void;
  copySessionId(id: string): void;
  hydrateSessions(): Promise<void>;
  /** Reads the stored workspace again after a failed load; its cases join those in memory. */
  retryWorkspaceLoad(): Promise<void>;
  /** The last save before sign-out: the store's refusal, or null once written. */
  flushSessions(): Promise<string | null>;
  /** The analyst stays signed in after a refused last save: saving goes on. */
  resumeSessions(): void;
  clearSessions(): void;

  // The open case's graph
  setSelectedNodeId(nodeId: string | null): void;
  closeNodeCard(): void;
  onNodesChange(changes: NodeChange[]): void;
  onEdgesChange(changes: EdgeChange[]): void;
  onConnect(connection: Partial<Connection>): void;
  removeGraphNode(nodeId: string): void;
  removeGraphEdge(edgeId: string): void;
  disconnectNodes(source: string, target: string): void;
  ensureHaloLayout(): void;
  setScanTarget(target: string, context?: string): void;
  setActiveTool(tool: ToolId): void;
  setIntelStripOpen(open: boolean): void;
  setActiveMonitorPlatform(platform: string): void;

  /** Adds a keyword to the open case's watchlist. */
  runWatch(keyword: string): CommandResult;
}

/**
 * Every action of the assembled store: the core's, and the slice each feature adds from its own
 * folder. A feature merges its slice's type into this interface (`declare module`), and the desk
 * installs the slices (`installSlices`), so the core names no feature.
 */
export interface AppActions extends CoreActions {}

export type AppStore = AppState & AppActions;

export type { CanvasNode, SignalEdge };
