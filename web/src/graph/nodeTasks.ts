// The node card's view model, the tasks offered per node kind and each task's local effect.
// Node data may come from an agent, so every field is read for its own kind.
import { countText } from "../i18n";
import { isNodeType, type NodeType } from "./nodeKinds";
import type { CanvasNode } from "./records";
import { isRecord, numberOf, textOf, textOrNumberOf, textsOf } from "../native/untrusted";

const nodeTaskIds = [
  "watch-sender",
  "correlate-links",
  "cluster-language",
  "track-migration",
  "build-timeline",
  "brief-evidence",
  "sustained-monitor",
] as const;
export type NodeTaskId = (typeof nodeTaskIds)[number];

export function isNodeTaskId(value: unknown): value is NodeTaskId {
  return typeof value === "string" && (nodeTaskIds as readonly string[]).includes(value);
}

type NodeKind = NodeType | "unknown";

function nodeKind(node: Pick<CanvasNode, "type"> | null | undefined): NodeKind {
  const type = node?.type;
  return isNodeType(type) ? type : "unknown";
}

interface NodeDetailView {
  kind: NodeKind;
  title: string;
  subtitle?: string;
  body?: string;
  signalTags: string[];
  risk?: string;
  observedAt?: string;
  meta: { label: string; value: string }[];
}

const record = (value: unknown): Record<string, unknown> => (isRecord(value) ? value : {});
const shown = (v: unknown): string => textOrNumberOf(v) ?? "";
const texts = (v: unknown): string[] => textsOf(v) ?? [];

function withOptional(view: NodeDetailView): NodeDetailView {
  for (const key of ["subtitle", "body", "risk", "observedAt"] as const) if (view[key] === undefined) delete view[key];
  return view;
}

export function buildNodeDetailView(node: CanvasNode): NodeDetailView {
  const d = record(node.data);
  const kind = nodeKind(node);
  const label = textOf(d.label) ?? "";
  switch (kind) {
    case "telegram": {
      const meta = [
        { label: "Platform", value: "Telegram" },
        { label: "Chat", value: shown(d.chatTitle) },
      ];
      if (textOf(d.senderName)) meta.push({ label: "Sender", value: textOf(d.senderName)! });
      if (textOf(d.senderId)) meta.push({ label: "Sender ID", value: textOf(d.senderId)! });
      return withOptional({
        kind,
        title: label,
        subtitle: textOf(d.chatTitle),
        body: textOf(d.fullText) || textOf(d.snippet),
        signalTags: texts(d.signalTags),
        risk: textOf(d.risk),
        observedAt: textOf(d.observedAt),
        meta,
      });
    }
    case "account": {
      const meta = [
        { label: "Platform", value: shown(d.platform) },
        { label: "Signals", value: shown(d.signals) },
      ];
      if (d.isPrimary === true) meta.push({ label: "Role", value: "Primary subject" });
      return withOptional({ kind, title: label, subtitle: textOf(d.platform), signalTags: [], risk: textOf(d.risk), meta });
    }
    case "keyword":
      return { kind, title: label, signalTags: texts(d.keywords), meta: [{ label: "Occurrences", value: shown(d.count) }] };
    case "platform": {
      const meta = [{ label: "Link", value: shown(d.link) }];
      if (d.migration === true) meta.push({ label: "Type", value: "Off-platform migration" });
      return withOptional({ kind, title: label, subtitle: textOf(d.link), signalTags: [], meta });
    }
    default:
      return { kind, title: textOf(d.label) ?? node.id, signalTags: [], meta: [{ label: "Node ID", value: node.id }] };
  }
}

const tasksByKind: Record<NodeKind, readonly NodeTaskId[]> = {
  telegram: nodeTaskIds,
  account: ["correlate-links", "brief-evidence", "sustained-monitor"],
  keyword: ["cluster-language", "brief-evidence"],
  platform: ["track-migration", "correlate-links", "brief-evidence"],
  unknown: ["brief-evidence"],
};

export function tasksForNode(node: Pick<CanvasNode, "type">): NodeTaskId[] {
  return [...tasksByKind[nodeKind(node)]];
}

const TG_SHORT = "t.me";
const LINK_START = /(https?:\/\/|t\.me\/)/i;

/** Links in a text: runs without whitespace from "http://", "https://" or "t.me/", trailing punctuation cut, once each. */
export function extractLinks(input: string): string[] {
  const out: string[] = [];
  for (const run of input.split(/\s+/)) {
    const at = run.search(LINK_START);
    if (at < 0) continue;
    const link = run.slice(at).replace(/[),.;]+$/, "");
    if (link !== "" && !out.includes(link)) out.push(link);
  }
  return out;
}

export interface TaskEffect {
  watchlist?: string[];
  nodes?: CanvasNode[];
  edges?: { id: string; source: string; target: string; type: "signal"; label: string }[];
  commandLog?: string;
}

/** What a finished task changes in the case, from the node's view model taken at the start. */
export function nodeTaskEffect(
  taskId: NodeTaskId,
  node: CanvasNode,
  view: NodeDetailView,
  now: () => number = Date.now,
  random: () => number = Math.random,
): TaskEffect {
  const title = view.title ?? "";
  switch (taskId) {
    case "watch-sender": {
      const name = title.replace(/^@/, "").trim();
      return name === "" ? {} : { watchlist: [name.toLowerCase()], commandLog: `Hermes watch: ${name}` };
    }
    case "correlate-links": {
      const [link] = extractLinks(view.body ?? view.subtitle ?? "");
      if (link === undefined) return {};
      const position = record(node.position);
      const x = numberOf(position.x) ?? 0;
      const y = numberOf(position.y) ?? 0;
      const id = `corr-${node.id}-${now()}`;
      const lower = link.toLowerCase();
      const linked: CanvasNode = {
        id,
        type: "platform",
        position: { x: x + 220, y: y + (random() * 80 - 40) },
        data: { label: "Linked destination", link, migration: lower.includes(TG_SHORT) || lower.includes("telegram") },
      };
      return {
        nodes: [linked],
        edges: [{ id: `edge-${node.id}-${id}`, source: node.id, target: id, type: "signal", label: "correlated" }],
        commandLog: `Hermes correlated link from ${title}`,
      };
    }
    case "cluster-language":
      return view.signalTags.length > 0 ? { commandLog: countText("en", { one: "Hermes clustered {count} language signal", other: "Hermes clustered {count} language signals" }, view.signalTags.length) } : {};
    case "track-migration":
      return { watchlist: ["off-platform migration"], commandLog: "Hermes tracking migration phrases across monitors" };
    case "build-timeline":
      return { commandLog: `Hermes building escalation timeline from ${title}` };
    case "brief-evidence":
      return { commandLog: `Queued ${title} for NGO brief evidence pack` };
    case "sustained-monitor":
      return { commandLog: `Hermes sustained monitor attached to ${title}` };
  }
}
