// The case record, its defaults and the normalisation applied to stored cases.
import {
  normalizeSignalEdges,
  saneCoordinate,
  type CanvasNode,
  type GraphStyle,
  type SignalEdge,
  type XYPosition,
} from "../graph";
import { isRecord, textsOf } from "../native/untrusted";

export type ToolId = "select" | "scan" | "watch" | "correlate" | "brief" | "export";

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp: string;
}

export interface IntelHit {
  id: string;
  source: string;
  platform: string;
  snippet: string;
  timestamp: string;
  confidence: string;
  [key: string]: unknown;
}

export interface AuditEntry {
  id: string;
  at: string;
  action: string;
  /** English in every language. */
  summary: string;
  actor: string;
  meta?: Record<string, string>;
}

export interface StreamEvent {
  id: string;
  platform: string;
  chatId: string;
  chatTitle: string;
  senderId: string | null;
  senderName: string | null;
  text: string;
  observedAt: string;
  signals: string[];
  graphNodeId: string | null;
  /** Set only on the entry that says how many messages of a burst were dropped unseen. */
  droppedCount?: number;
  [key: string]: unknown;
}

export interface MonitoredChat {
  id: string;
  title: string;
  username: string | null;
  platform: "telegram";
}

interface SessionTelegramState {
  authorized: boolean;
  username: string | null;
  monitoringActive: boolean;
  monitoredChats: MonitoredChat[];
}

interface MonitorStreams {
  telegram: StreamEvent[];
  discord: StreamEvent[];
  openweb: StreamEvent[];
  [platform: string]: StreamEvent[];
}

export interface AgentPresence {
  id: string;
  agent: string;
  status: string;
  stage: string;
  detail: string;
  position: XYPosition;
  relatedNodeIds: string[];
  startedAt: string;
  recommendations?: string[];
  [key: string]: unknown;
}

/** A presence is at work until it completes or fails; a failed stage has ended and waits for nothing. */
export function presenceAtWork(presence: Pick<AgentPresence, "status">): boolean {
  return presence.status !== "complete" && presence.status !== "failed";
}

export interface PendingCanvasOp {
  id: string;
  type: "place_node" | "connect";
  label: string;
  reason: string;
  agentId: string;
  node?: CanvasNode;
  edge?: SignalEdge;
  status: "pending" | "accepted" | "rejected";
}

/** Built on the page from the case (review brief); held here as stored. */
export interface RiskReview {
  [key: string]: unknown;
}

export interface BriefData {
  [key: string]: unknown;
}

export interface InvestigationSession {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  pinned: boolean;
  archived: boolean;
  caseName: string;
  workspaceName: string;
  activeTool: ToolId;
  nodes: CanvasNode[];
  edges: SignalEdge[];
  selectedNodeId: string | null;
  intelHits: IntelHit[];
  riskReview: RiskReview | null;
  briefData: BriefData | null;
  scanLoaded: boolean;
  correlated: boolean;
  intelStripOpen: boolean;
  commandLog: string[];
  watchlist: string[];
  chatMessages: ChatMessage[];
  agentSource: "hermes" | null;
  scanTarget: string;
  scanContext: string;
  agentPresences: AgentPresence[];
  pendingOps: PendingCanvasOp[];
  activePresenceId: string | null;
  hermesSessionId: string | null;
  telegram: SessionTelegramState;
  monitorStreams: MonitorStreams;
  activeMonitorPlatform: string;
  auditLog: AuditEntry[];
  /** A case keeps keys it does not know through load and save. */
  [key: string]: unknown;
}

export type SessionMap = Record<string, InvestigationSession>;

/** UTC RFC 3339 with milliseconds and "Z": text order is time order. */
export function nowIso(): string {
  return new Date().toISOString();
}

export function newId(): string {
  return crypto.randomUUID();
}

const DEFAULT_WORKSPACE_NAME = "Drovant Review Desk";

const defaultTelegram = (): SessionTelegramState => ({
  authorized: false,
  username: null,
  monitoringActive: false,
  monitoredChats: [],
});

const defaultStreams = (): MonitorStreams => ({ telegram: [], discord: [], openweb: [] });

export function newInvestigationSession(name: string): InvestigationSession {
  const trimmed = name.trim();
  const now = nowIso();
  return {
    id: newId(),
    title: trimmed,
    createdAt: now,
    updatedAt: now,
    pinned: false,
    archived: false,
    caseName: trimmed,
    workspaceName: DEFAULT_WORKSPACE_NAME,
    activeTool: "select",
    nodes: [],
    edges: [],
    selectedNodeId: null,
    intelHits: [],
    riskReview: null,
    briefData: null,
    scanLoaded: false,
    correlated: false,
    intelStripOpen: false,
    commandLog: [],
    watchlist: [],
    chatMessages: [],
    agentSource: null,
    scanTarget: "",
    scanContext: "",
    agentPresences: [],
    pendingOps: [],
    activePresenceId: null,
    hermesSessionId: null,
    telegram: defaultTelegram(),
    monitorStreams: defaultStreams(),
    activeMonitorPlatform: "telegram",
    auditLog: [],
  };
}

export function touchSession<S extends InvestigationSession>(session: S): S {
  return { ...session, updatedAt: nowIso() };
}

/** A stored value the normaliser cannot repair; the whole load then counts as failed. */
class UnreadableCaseError extends Error {}

function normalizeNodes(stored: unknown, caseId: unknown): CanvasNode[] {
  if (stored === undefined || stored === null) return [];
  if (!Array.isArray(stored)) throw new UnreadableCaseError(`case ${String(caseId)}: nodes is not a list`);
  return stored.map((node, i) => {
    if (!isRecord(node)) throw new UnreadableCaseError(`case ${String(caseId)}: node ${i} is not an object`);
    const out: Record<string, unknown> = { ...node };
    // A place far off the canvas (1e308) or not a number at all is held to the drawable range.
    const slot = { x: 80 + 32 * i, y: 80 + 24 * i };
    const position = isRecord(node.position) ? node.position : {};
    out.position = { ...position, x: saneCoordinate(position.x, slot.x), y: saneCoordinate(position.y, slot.y) };
    if (node.data === undefined || node.data === null) out.data = { label: node.id };
    return out as CanvasNode;
  });
}

/** Lists of records in a case: an entry that is not a record (null, a number) is dropped. */
const recordLists: (keyof InvestigationSession)[] = [
  "edges",
  "intelHits",
  "chatMessages",
  "auditLog",
  "agentPresences",
  "pendingOps",
];

/** Lists of texts in a case: an entry that is not a text is dropped. */
const textLists: (keyof InvestigationSession)[] = ["commandLog", "watchlist"];

/** Only the records of a list; a value that is not a list reads as an empty one. */
const recordsOf = (value: unknown): Record<string, unknown>[] => (Array.isArray(value) ? value.filter(isRecord) : []);

/** Drops the entries of the case's lists that no view or action could read. */
function dropOddEntries(session: Record<string, unknown>): void {
  for (const key of recordLists) session[key] = recordsOf(session[key]);
  for (const key of textLists) session[key] = textsOf(session[key]) ?? [];
  const streams = session.monitorStreams;
  if (isRecord(streams)) {
    const kept: Record<string, unknown> = { ...streams };
    for (const [platform, list] of Object.entries(streams)) {
      if (platform !== "__proto__" && Array.isArray(list)) kept[platform] = recordsOf(list);
    }
    session.monitorStreams = kept;
  }
  const telegram = session.telegram;
  if (isRecord(telegram) && telegram.monitoredChats !== undefined) {
    session.telegram = { ...telegram, monitoredChats: recordsOf(telegram.monitoredChats) };
  }
}

const nullDefaults: [keyof InvestigationSession, () => unknown][] = [
  ["edges", () => []],
  ["selectedNodeId", () => null],
  ["intelHits", () => []],
  ["commandLog", () => []],
  ["chatMessages", () => []],
  ["watchlist", () => []],
  ["auditLog", () => []],
  ["agentPresences", () => []],
  ["pendingOps", () => []],
  ["monitorStreams", defaultStreams],
  ["telegram", defaultTelegram],
  ["scanTarget", () => ""],
  ["scanContext", () => ""],
  ["activeMonitorPlatform", () => "telegram"],
  ["activePresenceId", () => null],
  ["hermesSessionId", () => null],
  ["archived", () => false],
  ["pinned", () => false],
];

const falseLikeDefaults: [keyof InvestigationSession, () => unknown][] = [
  ["auditLog", () => []],
  ["agentPresences", () => []],
  ["pendingOps", () => []],
  ["telegram", defaultTelegram],
  ["monitorStreams", defaultStreams],
  ["activeMonitorPlatform", () => "telegram"],
];

/** Fills the defaults of a stored case, keeping every key it holds, unknown ones included. */
export function normalizeSession(stored: unknown): InvestigationSession {
  if (!isRecord(stored)) throw new UnreadableCaseError("stored case is not an object");
  const { title } = stored;
  if (title !== undefined && title !== null && typeof title !== "string") {
    throw new UnreadableCaseError(`case ${String(stored.id)}: title is not text`);
  }
  const session: Record<string, unknown> = {
    ...newInvestigationSession(typeof title === "string" && title !== "" ? title : "Case"),
    ...stored,
  };
  // A null title would break every view that shows or searches titles.
  if (title === null) session.title = "Case";
  session.nodes = normalizeNodes(stored.nodes, stored.id);
  for (const [key, fallback] of nullDefaults) {
    if (session[key] === undefined || session[key] === null) session[key] = fallback();
  }
  session.agentSource = stored.agentSource === "hermes" ? "hermes" : null;
  dropOddEntries(session);
  return session as InvestigationSession;
}

/** Normalises every case of a map in place and returns the map. A case without an id takes its map key. */
export function normalizeSessionMap(map: Record<string, unknown>): SessionMap {
  for (const [key, stored] of Object.entries(map)) {
    const session = normalizeSession(stored) as Record<string, unknown>;
    if (isRecord(stored) && (typeof stored.id !== "string" || stored.id === "")) session.id = key;
    for (const [field, fallback] of falseLikeDefaults) {
      if (!session[field]) session[field] = fallback();
    }
    map[key] = session;
  }
  return map as SessionMap;
}

/** The stored id when it names a case, else the first case that is not archived, else null. */
export function pickActiveSessionId(map: SessionMap, storedId: string | null | undefined): string | null {
  if (storedId && Object.prototype.hasOwnProperty.call(map, storedId)) return storedId;
  const open = Object.values(map).find((session) => session.archived !== true);
  return open ? open.id : null;
}

/** The case restyled for a graph style: the native style draws every edge as a signal edge. */
export function applyGraphStyle<S extends InvestigationSession>(session: S, style: GraphStyle): S {
  if (style !== "drovant") return session;
  return { ...session, edges: normalizeSignalEdges(session.edges) };
}
