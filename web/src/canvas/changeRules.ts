// Hands the widget's change-application rules to the store when the canvas loads.
import { applyEdgeChanges, applyNodeChanges, type Edge, type Node } from "@xyflow/react";
import type { CanvasNode, SignalEdge } from "../graph";
import { setGraphChangeRules } from "../store/graphChanges";

setGraphChangeRules({
  applyNodeChanges: (changes, nodes) =>
    applyNodeChanges(changes, nodes as unknown as Node[]) as unknown as CanvasNode[],
  applyEdgeChanges: (changes, edges) =>
    applyEdgeChanges(changes, edges as unknown as Edge[]) as unknown as SignalEdge[],
});
