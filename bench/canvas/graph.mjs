// The benchmark's generated case graph: N nodes of the four kinds on a grid and M edges between
// pseudo-random pairs (fixed seed, so every run and both pages draw the same graph).
export function generateGraph(nodeCount = 1000, edgeCount = 1500) {
  let seed = 20261216;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const kinds = ["account", "keyword", "platform", "account"];
  const nodes = [];
  for (let i = 0; i < nodeCount; i++) {
    const type = kinds[i % kinds.length];
    const data =
      type === "account" ? { label: `@account_${i}`, platform: "instagram", risk: ["low", "medium", "high"][i % 3], signals: i % 7 }
      : type === "keyword" ? { label: `Cluster ${i}`, keywords: ["just us", "delete after"], count: i % 13 }
      : { label: `Destination ${i}`, link: `https://example.org/${i}`, migration: i % 2 === 0 };
    nodes.push({ id: `n${i}`, type, position: { x: (i % 40) * 224, y: Math.floor(i / 40) * 160 }, data });
  }
  const edges = [];
  const seen = new Set();
  while (edges.length < edgeCount) {
    const a = Math.floor(random() * nodeCount);
    const b = Math.floor(random() * nodeCount);
    if (a === b || seen.has(`${a}-${b}`)) continue;
    seen.add(`${a}-${b}`);
    const relationType = ["observed", "correlated", "migration", "cross-platform", "pending"][edges.length % 5];
    edges.push({ id: `e${edges.length}`, source: `n${a}`, target: `n${b}`, type: "signal", data: { relationType } });
  }
  return { nodes, edges };
}

/** In the page: resolves, after the widget has drawn `count` visible nodes and one more frame, the time since `t0`. */
export const drawnProbe = `
  window.__whenDrawn = (count, t0) => new Promise((resolve) => {
    const check = () => {
      const nodes = document.querySelectorAll(".react-flow__node");
      const ready = nodes.length === count && [...nodes].every((n) => n.style.visibility !== "hidden");
      if (ready) requestAnimationFrame(() => resolve(performance.now() - t0));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });`;
