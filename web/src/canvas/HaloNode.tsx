import { Handle, Position, type NodeProps } from "@xyflow/react";
import { memo, type CSSProperties, type MouseEvent } from "react";
import { NodeShell, sameNodeView } from "./NodeShell";
import { kindIcon } from "../graph";
import type { HaloNodeData } from "./haloModel";
import { OutsideText } from "../ui/OutsideText";
import { useDictionary } from "../ui/useDictionary";

const stop = (event: MouseEvent) => event.stopPropagation();

/** Shown on the selected node only, so only that node follows the display language. */
function NodeActionsButton() {
  const t = useDictionary();
  return (
    <button type="button" className="halo-orbit-menu nodrag nopan" aria-label={t.canvas.nodeActions} onClick={stop} onPointerDown={stop} onMouseDown={stop}>
      <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden>
        <circle cx="12" cy="5" r="1" />
        <circle cx="12" cy="12" r="1" />
        <circle cx="12" cy="19" r="1" />
      </svg>
    </button>
  );
}

export const HaloNode = memo(function HaloNode({ id, data, selected }: NodeProps & { data: HaloNodeData }) {
  // The node is its own stack (a centred column of the circle and the label): a large case saves
  // a box per node. Handles, badge and menu are placed absolutely and stay out of the column.
  const classes = ["halo-orbit-node", "halo-orbit-stack"];
  if (selected) classes.push("halo-orbit-node-selected");
  if (data.isNew === true) classes.push("node-pulse");
  return (
    <NodeShell nodeId={id} className={classes.join(" ")} style={{ "--halo-type-color": data.haloColor } as CSSProperties}>
      <Handle id="in" type="target" position={Position.Top} className="halo-orbit-handle halo-orbit-handle-top" />
      <div className="halo-orbit-circle">
        <span className="halo-orbit-icon" data-kind={kindIcon(data.haloType)} aria-hidden="true" />
      </div>
      <div className="halo-orbit-label-wrap">
        {/* A long label is cut short; its tooltip holds it whole. */}
        <OutsideText as="span" className="halo-orbit-label" text={data.label} title />
      </div>
      {selected && <NodeActionsButton />}
      <Handle id="out" type="source" position={Position.Bottom} className="halo-orbit-handle halo-orbit-handle-bottom" />
    </NodeShell>
  );
}, sameNodeView);

export const haloNodeTypes = { haloEntity: HaloNode };
