import { describe, expect, it } from "vitest";
import { streamWindow } from "./streamWindow";

// Ten items of 100 px with 10 px gaps: item i spans [110 i, 110 i + 100).
const tens = Array.from({ length: 10 }, () => 100);

describe("streamWindow", () => {
  it.each([
    { what: "the top of the list", top: 0, height: 250, overscan: 0, keep: -1, runs: [[0, 3]] },
    { what: "overscan either side, clamped", top: 0, height: 250, overscan: 2, keep: -1, runs: [[0, 5]] },
    { what: "the middle", top: 400, height: 200, overscan: 1, keep: -1, runs: [[2, 7]] },
    { what: "a view in a gap draws the next item", top: 105, height: 2, overscan: 0, keep: -1, runs: [[1, 2]] },
    { what: "the bottom", top: 900, height: 500, overscan: 1, keep: -1, runs: [[7, 10]] },
    { what: "scrolled past a list that shrank", top: 5000, height: 500, overscan: 0, keep: -1, runs: [[9, 10]] },
    { what: "a far kept item draws its own run", top: 0, height: 150, overscan: 1, keep: 8, runs: [[0, 3], [7, 10]] },
    { what: "a kept item above the view", top: 880, height: 100, overscan: 0, keep: 2, runs: [[2, 3], [8, 9]] },
    { what: "a kept item beside the window joins it", top: 0, height: 150, overscan: 1, keep: 4, runs: [[0, 6]] },
    { what: "a kept item that is gone is ignored", top: 0, height: 150, overscan: 0, keep: 12, runs: [[0, 2]] },
  ])("$what", ({ top, height, overscan, keep, runs }) => {
    const win = streamWindow(tens, 10, { top, height }, overscan, keep);
    expect(win.runs.map((r) => [r.start, r.end])).toEqual(runs);
    // Spaces, drawn items and the list's gaps between them add up to the full list's height.
    let total = 0;
    let children = 0;
    for (const run of win.runs) {
      if (run.spaceBefore > 0) ((total += run.spaceBefore), children++);
      for (let i = run.start; i < run.end; i++) ((total += tens[i]), children++);
    }
    if (win.spaceAfter > 0) ((total += win.spaceAfter), children++);
    expect(total + 10 * (children - 1)).toBe(10 * 100 + 9 * 10);
    // Each run starts where its first item would start in the full list.
    let at = 0;
    for (const run of win.runs) {
      at += run.spaceBefore > 0 ? run.spaceBefore + 10 : 0;
      expect(at).toBe(110 * run.start);
      at += 110 * (run.end - run.start);
    }
  });

  it("draws nothing of an empty list", () => {
    expect(streamWindow([], 8, { top: 0, height: 500 }, 4, 0)).toEqual({ runs: [], spaceAfter: 0 });
  });
});
