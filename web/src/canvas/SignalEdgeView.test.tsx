import { cleanup, render } from "@testing-library/react";
import { Position, ReactFlowProvider, type EdgeProps } from "@xyflow/react";
import { afterEach, expect, it } from "vitest";
import { LargeGraphContext, SignalEdgeView } from "./SignalEdgeView";

afterEach(cleanup);

const props = {
  id: "e1",
  source: "a",
  target: "b",
  sourceX: 0,
  sourceY: 0,
  targetX: 40,
  targetY: 120,
  sourcePosition: Position.Bottom,
  targetPosition: Position.Top,
  data: { relationType: "correlated" },
} as unknown as EdgeProps;

it.each([
  ["a small graph draws the glow under the line", false, 1],
  ["a large graph leaves the glow out", true, 0],
])("%s", (_, large, glows) => {
  const { container } = render(
    <ReactFlowProvider>
      <svg>
        <LargeGraphContext.Provider value={large}>
          <SignalEdgeView {...props} />
        </LargeGraphContext.Provider>
      </svg>
    </ReactFlowProvider>,
  );
  expect(container.querySelectorAll(".signal-edge-glow")).toHaveLength(glows);
  expect(container.querySelectorAll("path.react-flow__edge-path")).toHaveLength(1);
});
