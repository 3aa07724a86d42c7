// The records of a case graph. Nodes and edges also carry whatever display fields the canvas
// widget writes into them; those are kept as they stand.

export type RiskLevel = "low" | "medium" | "high";

export interface XYPosition {
  x: number;
  y: number;
}

export interface TelegramNodeData {
  label: string;
  platform: "telegram";
  chatTitle: string;
  chatId: string;
  senderId: string | null;
  senderName: string | null;
  snippet: string;
  fullText: string;
  signalTags: string[];
  signals: number;
  risk: RiskLevel;
  observedAt: string;
  streamEventId: string;
  isNew: true;
  [key: string]: unknown;
}

/** What any node's data may hold; readers check the fields they use. */
interface CanvasNodeData {
  label?: string;
  [key: string]: unknown;
}

export interface CanvasNode {
  id: string;
  /** One of `NodeType`, or whatever an agent sent. */
  type: string;
  position: XYPosition;
  data: CanvasNodeData;
  selected?: boolean;
  dragging?: boolean;
  measured?: { width?: number; height?: number };
  [key: string]: unknown;
}

export type RelationType = "observed" | "correlated" | "migration" | "cross-platform" | "pending";

interface SignalEdgeData {
  relationType?: string;
  edgeKind?: string;
  [key: string]: unknown;
}

export interface SignalEdge {
  id: string;
  source: string;
  target: string;
  type?: string;
  label?: string;
  animated?: boolean;
  data?: SignalEdgeData;
  style?: { stroke?: string; strokeDasharray?: string; [key: string]: unknown };
  sourceHandle?: string | null;
  targetHandle?: string | null;
  selected?: boolean;
  [key: string]: unknown;
}
