import { Handle, Position, type NodeProps } from "@xyflow/react";
import { memo, type CSSProperties, type MouseEvent } from "react";
import { NodeShell } from "./NodeShell";
import type { HaloNodeData } from "./haloModel";

const iconProps = {
  width: 22,
  height: 22,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.75,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
};

export function HaloTypeIcon({ type, size = 22 }: { type: string; size?: number }) {
  const p = { ...iconProps, width: size, height: size };
  switch (type) {
    case "telegram":
      return (
        <svg {...p}>
          <path d="M7.9 20A9 9 0 1 0 4 16.1L2 22Z" />
        </svg>
      );
    case "account":
      return (
        <svg {...p}>
          <path d="M19 21v-2a4 4 0 0 0-4-4H9a4 4 0 0 0-4 4v2" />
          <circle cx="12" cy="7" r="4" />
        </svg>
      );
    case "keyword":
      return (
        <svg {...p}>
          <line x1="4" x2="20" y1="9" y2="9" />
          <line x1="4" x2="20" y1="15" y2="15" />
          <line x1="10" x2="8" y1="3" y2="21" />
          <line x1="16" x2="14" y1="3" y2="21" />
        </svg>
      );
    case "platform":
      return (
        <svg {...p}>
          <circle cx="12" cy="12" r="10" />
          <path d="M12 2a14.5 14.5 0 0 0 0 20 14.5 14.5 0 0 0 0-20" />
          <path d="M2 12h20" />
        </svg>
      );
    default:
      return (
        <svg {...p}>
          <circle cx="18" cy="5" r="3" />
          <circle cx="6" cy="12" r="3" />
          <circle cx="18" cy="19" r="3" />
          <line x1="8.59" x2="15.42" y1="13.51" y2="17.49" />
          <line x1="15.41" x2="8.59" y1="6.51" y2="10.49" />
        </svg>
      );
  }
}

const stop = (event: MouseEvent) => event.stopPropagation();

export const HaloNode = memo(function HaloNode({ id, data, selected }: NodeProps & { data: HaloNodeData }) {
  const classes = ["halo-orbit-node"];
  if (selected) classes.push("halo-orbit-node-selected");
  if (data.isNew === true) classes.push("node-pulse");
  return (
    <NodeShell nodeId={id} className={classes.join(" ")} style={{ "--halo-type-color": data.haloColor } as CSSProperties}>
      <Handle id="in" type="target" position={Position.Top} className="halo-orbit-handle halo-orbit-handle-top" />
      <div className="halo-orbit-stack">
        <div className="halo-orbit-circle">
          <HaloTypeIcon type={data.haloType} />
        </div>
        <div className="halo-orbit-label-wrap">
          <span className="halo-orbit-label">{data.label}</span>
        </div>
      </div>
      {selected && (
        <button type="button" className="halo-orbit-menu nodrag nopan" aria-label="Node actions" onClick={stop} onPointerDown={stop} onMouseDown={stop}>
          <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden>
            <circle cx="12" cy="5" r="1" />
            <circle cx="12" cy="12" r="1" />
            <circle cx="12" cy="19" r="1" />
          </svg>
        </button>
      )}
      <Handle id="out" type="source" position={Position.Bottom} className="halo-orbit-handle halo-orbit-handle-bottom" />
    </NodeShell>
  );
});

export const haloNodeTypes = { haloEntity: HaloNode };
