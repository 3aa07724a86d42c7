// The review desk's four node cards. Their data went through the widget allow-list, so every
// field is either of its own kind or absent. A line the card may cut short with an ellipsis (a
// handle, a title, a link) carries its whole text as its tooltip.
import { Handle, Position, type NodeProps } from "@xyflow/react";
import { memo, type CSSProperties } from "react";
import { matchesWatchlist, type NodeType } from "../graph";
import type { Dictionary } from "../i18n";
import { useCountText, useDictionary } from "../ui/useDictionary";
import { getActiveSession, useAppStore } from "../store";
import { NodeShell, sameNodeView } from "./NodeShell";
import { OutsideText } from "../ui/OutsideText";
import type { WidgetNodeData } from "./widgetModel";

type CardProps = NodeProps & { data: WidgetNodeData };

const RISK_BORDER: Record<string, string> = {
  low: "oklch(84.5% 0.143 164.978)",
  medium: "var(--color-accent)",
  high: "oklch(80.8% 0.114 19.571)",
};
const LIGHT_RED = "oklch(80.8% 0.114 19.571)";

function riskBorder(risk: unknown): string | undefined {
  return typeof risk === "string" && Object.prototype.hasOwnProperty.call(RISK_BORDER, risk) ? RISK_BORDER[risk] : undefined;
}

/** The account card's border: the risk colour; a primary account that is neither low nor high takes the accent. */
function accountBorder(risk: unknown, isPrimary: unknown): string | undefined {
  if (risk === "low" || risk === "high") return RISK_BORDER[risk];
  return isPrimary === true ? "var(--color-accent)" : riskBorder(risk);
}

function CardHandles({ round }: { round?: boolean }) {
  const cls = `graph-card-handle${round ? " graph-card-handle-round" : ""}`;
  return (
    <>
      <Handle type="target" position={Position.Top} className={cls} />
      <Handle type="source" position={Position.Bottom} className={cls} />
    </>
  );
}

function cardStyle(border: string | undefined, selected: boolean | undefined, extra?: CSSProperties): CSSProperties {
  return { ...(border ? { borderColor: border } : {}), ...(selected ? { outline: "2px solid var(--color-accent)", outlineOffset: 2 } : {}), ...extra };
}

function Footer({ signals, risk, t }: { signals?: number; risk?: string; t: Dictionary }) {
  const counted = useCountText();
  const conf = risk === "low" || risk === "medium" || risk === "high" ? t.confidence[risk] : "";
  return (
    <div className="graph-card-footer">
      <span>{signals !== undefined ? counted(t.nodes.signalCount, signals) : t.nodes.signals}</span>
      <span className="capitalize">{conf}</span>
    </div>
  );
}

const AccountNode = memo(function AccountNode({ id, data, selected }: CardProps) {
  const t = useDictionary();
  const header = `${data.platform ?? ""}${data.isPrimary === true ? ` · ${t.nodes.primary}` : ""}`;
  return (
    <NodeShell
      nodeId={id}
      className={`graph-node surface-card graph-card graph-card-account${data.isNew === true ? " node-pulse" : ""}`}
      style={cardStyle(accountBorder(data.risk, data.isPrimary), selected)}
    >
      <CardHandles />
      <OutsideText as="div" className="graph-node-label graph-card-header" text={header} />
      <OutsideText as="div" className="graph-node-id" text={data.label} title />
      <Footer signals={data.signals} risk={data.risk} t={t} />
    </NodeShell>
  );
}, sameNodeView);

const KeywordNode = memo(function KeywordNode({ id, data, selected }: CardProps) {
  const t = useDictionary();
  const counted = useCountText();
  return (
    <NodeShell nodeId={id} className="graph-node surface-card graph-card graph-card-keyword" style={cardStyle("var(--color-accent)", selected)}>
      <CardHandles round />
      <div className="graph-card-kicker graph-card-kicker-accent">{t.nodes.keywordCluster}</div>
      <OutsideText as="div" className="graph-card-title" text={data.label} title />
      {data.keywords && data.keywords.length > 0 && (
        <div className="graph-card-pills">
          {data.keywords.map((word, i) => (
            <OutsideText as="span" key={`${i}-${word}`} className="graph-card-pill" text={word} />
          ))}
        </div>
      )}
      <div className="graph-card-count">
        {data.count !== undefined ? counted(t.nodes.occurrenceCount, data.count) : t.nodes.occurrences}
      </div>
    </NodeShell>
  );
}, sameNodeView);

const PlatformNode = memo(function PlatformNode({ id, data, selected }: CardProps) {
  const t = useDictionary();
  const migration = data.migration === true;
  return (
    <NodeShell
      nodeId={id}
      className="graph-node surface-card graph-card graph-card-platform"
      style={cardStyle(migration ? LIGHT_RED : "var(--color-border)", selected)}
    >
      <CardHandles round />
      <div className="graph-card-kicker">
        {t.nodes.platform}
        {migration && <span className="graph-card-migration">· {t.nodes.migration}</span>}
      </div>
      <OutsideText as="div" className="graph-card-platform-label" text={data.label} title />
      {data.link !== undefined && <OutsideText as="div" className="graph-card-link" text={data.link} title />}
    </NodeShell>
  );
}, sameNodeView);

const TelegramNode = memo(function TelegramNode({ id, data, selected }: CardProps) {
  const t = useDictionary();
  const watched = useAppStore((s) => {
    const watchlist = getActiveSession(s)?.watchlist;
    return Array.isArray(watchlist) && matchesWatchlist({ data }, watchlist);
  });
  const classes = ["graph-node", "surface-card", "graph-card", "graph-card-telegram"];
  if (data.isNew === true) classes.push("node-pulse");
  if (watched) classes.push("graph-node-watched");
  return (
    <NodeShell nodeId={id} className={classes.join(" ")} style={cardStyle(riskBorder(data.risk), selected)}>
      {watched && <span className="graph-node-watch-ring" aria-hidden="true" />}
      <CardHandles />
      <div className="graph-node-label graph-card-header">{t.nodes.telegram}</div>
      <OutsideText as="div" className="graph-node-id truncate" text={data.label} title />
      <Footer signals={data.signals} risk={data.risk} t={t} />
    </NodeShell>
  );
}, sameNodeView);

export const reviewNodeTypes = {
  account: AccountNode,
  keyword: KeywordNode,
  platform: PlatformNode,
  telegram: TelegramNode,
} satisfies Record<NodeType, unknown>;
