import "./changeRules";
import "./canvas.css";
import { ReactFlowProvider } from "@xyflow/react";
import { useAppStore } from "../store";
import { ViewErrorBoundary } from "../ui/ViewErrorBoundary";
import { HaloGraph } from "./HaloGraph";
import { ReviewDeskGraph } from "./ReviewDeskGraph";

/** The graph area: the chosen style, each in its own error boundary and widget context. */
export function InvestigationGraph() {
  const graphStyle = useAppStore((s) => s.graphStyle);
  if (graphStyle === "halo") {
    return (
      <ViewErrorBoundary key="halo" label="halo-graph">
        <ReactFlowProvider>
          <HaloGraph />
        </ReactFlowProvider>
      </ViewErrorBoundary>
    );
  }
  return (
    <ViewErrorBoundary key="drovant" label="drovant-graph">
      <ReactFlowProvider>
        <ReviewDeskGraph />
      </ReactFlowProvider>
    </ViewErrorBoundary>
  );
}
