import { BaseEdge, EdgeLabelRenderer, type EdgeProps } from "@xyflow/react";
import { createContext, memo, useContext, type CSSProperties } from "react";
import { OutsideText } from "../ui/OutsideText";
import { useEdgeFocused } from "./edgeFocus";
import { edgeCurvature, resolveEdgeStroke, signalEdgePath, type EdgeLineStyle, type WidgetEdgeData } from "./widgetModel";

/**
 * Whether the graph is large enough to draw its edges still and without the glow: the glow is then
 * not drawn at all, which spares a large case a path per edge.
 */
export const LargeGraphContext = createContext(false);

/**
 * A signal edge: a blurred glow under the line in its relation kind's colour and dashes, and its
 * label. With the keyboard's focus, a ring runs round the line as round a node: a band in the text
 * colour, kept apart from the line by a gap of the canvas's colour (the stylesheet draws them).
 */
export const SignalEdgeView = memo(function SignalEdgeView(props: EdgeProps) {
  const { id, sourceX, sourceY, targetX, targetY, label, animated, selected, style, markerEnd } = props;
  const data = (props.data ?? {}) as WidgetEdgeData;
  const relationType = typeof data.relationType === "string" ? data.relationType : undefined;
  const lineStyle = style as EdgeLineStyle | undefined;
  const { stroke, strokeDasharray, width } = resolveEdgeStroke(relationType, lineStyle, selected === true);
  const { path, labelX, labelY } = signalEdgePath(sourceX, sourceY, targetX, targetY, edgeCurvature(animated === true, relationType));
  const line: CSSProperties = { ...(lineStyle as CSSProperties), stroke, strokeWidth: width, strokeDasharray, strokeLinecap: "round" };
  const large = useContext(LargeGraphContext);
  const focused = useEdgeFocused(id);
  return (
    <>
      {focused && (
        <g className="signal-edge-ring" style={{ "--edge-line": `${width}px` } as CSSProperties} aria-hidden="true">
          <path d={path} className="signal-edge-ring-band" />
          <path d={path} className="signal-edge-ring-gap" />
        </g>
      )}
      {!large && (
        <path
          id={`${id}-glow`}
          d={path}
          fill="none"
          className="signal-edge-glow"
          style={{ stroke, strokeWidth: width + 4, opacity: 0.14 }}
        />
      )}
      <BaseEdge id={id} path={path} style={line} className="signal-edge-animated" markerEnd={markerEnd} />
      {typeof label === "string" && label !== "" && (
        <EdgeLabelRenderer>
          <div
            className="signal-edge-label nodrag nopan"
            style={{ position: "absolute", transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)`, pointerEvents: "all" }}
          >
            <OutsideText text={label} />
          </div>
        </EdgeLabelRenderer>
      )}
    </>
  );
});

export const edgeTypes = { signal: SignalEdgeView };
