import { describe, expect, it } from "vitest";
import { edgeStyleValue, safeEdgeStyle } from "./edgeStyle";
import { relationStyle } from "./styles";

const BEACON = "http://127.0.0.1:9/beacon.png";

describe("edge style allow-list", () => {
  // Each of these, stored on an edge, made the window fetch the address (or could).
  it.each([
    ["image-set in the stroke", { stroke: `image-set("${BEACON}" 1x)` }],
    ["prefixed image-set", { stroke: `-webkit-image-set("${BEACON}" 1x)` }],
    ["image-set in capitals", { stroke: `IMAGE-SET("${BEACON}" 1x)` }],
    ["escaped url in a mask image", { maskImage: `\\75rl(${BEACON})` }],
    ["escaped url in the prefixed mask", { WebkitMaskImage: `\\75 rl(${BEACON})` }],
    ["image-set cursor", { cursor: `image-set("${BEACON}" 1x), auto` }],
    ["url stroke", { stroke: `url(${BEACON})` }],
    ["url behind a colour", { stroke: `red url(${BEACON})` }],
    ["escaped url stroke", { stroke: `\\75rl(${BEACON})` }],
    ["escape in a colour name", { stroke: "\\72 ed" }],
    ["theme colour with a fallback", { stroke: `var(--x, url(${BEACON}))` }],
    ["nested function in a colour", { stroke: `rgb(calc(1) 2 3)` }],
    ["url in the dashes", { strokeDasharray: `4 4 url(${BEACON})` }],
    ["a second declaration", { strokeDasharray: `4 4; background: url(${BEACON})` }],
    ["function in the width", { strokeWidth: "calc(1px + env(x))" }],
    ["opacity from a variable", { opacity: "var(--x)" }],
    ["background", { background: `url(${BEACON})` }],
    ["background image", { backgroundImage: `image-set("${BEACON}" 1x)` }],
    ["border image", { borderImage: `url(${BEACON}) 30` }],
    ["list style image", { listStyleImage: `url(${BEACON})` }],
    ["filter", { filter: `url(${BEACON}#f)` }],
    ["marker", { markerEnd: `url(${BEACON}#m)` }],
    ["content", { content: `url(${BEACON})` }],
    ["custom property", { "--beacon": `url(${BEACON})` }],
    ["own __proto__ key", JSON.parse(`{"__proto__": {"stroke": "red"}}`)],
    ["value not text or number", { stroke: { toString: () => "red" }, strokeWidth: [2] }],
    ["negative or endless numbers", { strokeWidth: -1, opacity: Infinity, strokeDasharray: Number.NaN }],
  ])("refuses %s", (_, style) => {
    expect(safeEdgeStyle(style)).toEqual({});
  });

  it("keeps every form the app writes and the plain shapes of a line", () => {
    const written = ["observed", "correlated", "migration", "cross-platform", "pending"].map((kind) => {
      const { stroke, strokeDasharray } = relationStyle(kind)!;
      return { stroke, strokeDasharray };
    });
    for (const style of written) expect(safeEdgeStyle(style)).toEqual(style);

    const plain = [
      { stroke: "#ff3d00", strokeDasharray: "4 4" },
      { stroke: "#F00", strokeWidth: 2, opacity: 0.5 },
      { stroke: "#ff3d0080", strokeDasharray: "3px, 2px", strokeWidth: "1.5px", strokeOpacity: "60%" },
      { stroke: "transparent", strokeDasharray: "none", opacity: "0.4" },
      { stroke: "currentColor", strokeDasharray: 5, strokeWidth: "2" },
      { stroke: "rgba(255, 61, 0, 0.5)" },
      { stroke: "rgb(255 61 0 / 50%)" },
      { stroke: "hsl(12deg 100% 50%)" },
    ];
    for (const style of plain) expect(safeEdgeStyle(style)).toEqual(style);
  });

  it("drops only the refused keys of a mixed style", () => {
    expect(safeEdgeStyle({ stroke: "red", maskImage: `\\75rl(${BEACON})`, strokeDasharray: "2 6", cursor: "pointer" })).toEqual({
      stroke: "red",
      strokeDasharray: "2 6",
    });
    expect(safeEdgeStyle(null)).toBeUndefined();
    expect(safeEdgeStyle(["red"])).toBeUndefined();
    expect(edgeStyleValue("toString", "red")).toBeUndefined();
  });
});
