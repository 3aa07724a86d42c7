// The baseline: a page that mounts the canvas widget alone, with the same graph and its own
// plain node and edge views.
import "@xyflow/react/dist/style.css";
import { ReactFlow, ReactFlowProvider } from "@xyflow/react";
import { createElement as h } from "react";
import { createRoot } from "react-dom/client";
import { drawnProbe, generateGraph } from "./graph.mjs";

new Function(drawnProbe)();
window.__mount = () => {
  const t0 = performance.now();
  const { nodes, edges } = generateGraph();
  const plain = nodes.map((n) => ({ id: n.id, position: n.position, data: { label: n.data.label } }));
  const plainEdges = edges.map((e) => ({ id: e.id, source: e.source, target: e.target }));
  const host = document.getElementById("root");
  createRoot(host).render(h(ReactFlowProvider, null, h("div", { style: { width: "100vw", height: "100vh" } }, h(ReactFlow, { nodes: plain, edges: plainEdges, fitView: true }))));
  return window.__whenDrawn(plain.length, t0);
};
