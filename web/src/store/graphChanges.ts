// The canvas widget's own rules for applying its change lists. They live with the widget, which
// loads with the canvas after sign-in; keeping them out of the store keeps the widget out of the
// sign-in screen's script. Changes only ever come from a drawn widget, so the rules are in place
// before the first change arrives.
import type { EdgeChange, NodeChange } from "@xyflow/react";
import type { CanvasNode, SignalEdge } from "../graph";

interface GraphChangeRules {
  applyNodeChanges(changes: NodeChange[], nodes: CanvasNode[]): CanvasNode[];
  applyEdgeChanges(changes: EdgeChange[], edges: SignalEdge[]): SignalEdge[];
}

let rules: GraphChangeRules | null = null;

export function setGraphChangeRules(next: GraphChangeRules): void {
  rules = next;
}

export function graphChangeRules(): GraphChangeRules {
  if (!rules) throw new Error("canvas widget not loaded");
  return rules;
}
