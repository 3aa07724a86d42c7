import { memo, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { useDictionary } from "../ui/useDictionary";
import { getActiveSession, useAppStore } from "../store";
import { presenceAtWork } from "../session";
import { AgentIcon } from "./icons";
import { isolate } from "../ui/OutsideText";
import { presenceForNode, useNodePresence } from "./useNodePresence";

const statusClass: Record<string, string> = {
  thinking: "node-agent-badge-thinking",
  acting: "node-agent-badge-acting",
  waiting_review: "node-agent-badge-review",
  complete: "node-agent-badge-complete",
};

const NodeAgentBadge = memo(function NodeAgentBadge({ nodeId }: { nodeId: string }) {
  const { presence, active } = useNodePresence(nodeId);
  const t = useDictionary();
  const setActivePresenceId = useAppStore((s) => s.setActivePresenceId);
  if (!presence) return null;
  const classes = ["node-agent-badge", "nodrag", "nopan"];
  if (presence.agent === "nemotron") classes.push("node-agent-badge-nemotron");
  if (Object.prototype.hasOwnProperty.call(statusClass, presence.status)) classes.push(statusClass[presence.status]);
  if (active) classes.push("node-agent-badge-active");
  // The click stays on the badge: the node is neither selected nor dragged.
  const stop = (event: MouseEvent) => event.stopPropagation();
  return (
    <button
      type="button"
      className={classes.join(" ")}
      aria-label={`${t.agent.stage}: ${isolate(String(presence.stage ?? ""))}`}
      aria-pressed={active}
      onPointerDown={stop}
      onMouseDown={stop}
      onDoubleClick={stop}
      onClick={(event) => {
        event.stopPropagation();
        setActivePresenceId(active ? null : presence.id);
      }}
    >
      <span className="node-agent-badge-icon">
        <AgentIcon agent={String(presence.agent)} />
      </span>
      {presenceAtWork(presence) && <span className="node-agent-badge-pulse" aria-hidden="true" />}
    </button>
  );
});

/**
 * The node views draw from their id, data and selection only. A move or a new measured size
 * re-renders the widget's wrapper of every such node, but leaves the view itself alone.
 */
export function sameNodeView(a: { id: string; data: unknown; selected?: boolean }, b: { id: string; data: unknown; selected?: boolean }): boolean {
  return a.id === b.id && a.data === b.data && a.selected === b.selected;
}

export function NodeShell({
  nodeId,
  className,
  style,
  children,
}: {
  nodeId: string;
  className?: string;
  style?: CSSProperties;
  children: ReactNode;
}) {
  // A node without a presence (nearly all of them) watches only for one: a large case mounts a
  // thousand of these at once, and the badge's own hooks would be mounted for each.
  const hasPresence = useAppStore((s) => presenceForNode(getActiveSession(s)?.agentPresences, nodeId) !== null);
  return (
    <div className={`graph-node-shell ${className ?? ""}`} style={style}>
      {hasPresence && <NodeAgentBadge nodeId={nodeId} />}
      {children}
    </div>
  );
}
