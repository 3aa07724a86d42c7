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
    // New items beyond the budget wait: those from the first in view downwards come first.
    { what: "a first draw within the budget", top: 0, height: 250, overscan: 2, keep: -1, runs: [[0, 2]], newFrom: 0, max: 2, more: true },
    { what: "the budget spent below the view's top first", top: 400, height: 200, overscan: 1, keep: -1, runs: [[3, 6]], newFrom: 0, max: 3, more: true },
    { what: "drawn items cost nothing", top: 400, height: 200, overscan: 1, keep: -1, runs: [[2, 6]], newFrom: 5, max: 1, more: true },
    { what: "a budget that suffices", top: 400, height: 200, overscan: 1, keep: -1, runs: [[2, 7]], newFrom: 5, max: 2, more: false },
    { what: "a kept item is drawn whatever the budget", top: 0, height: 150, overscan: 0, keep: 8, runs: [[0, 1], [8, 9]], newFrom: 0, max: 0, more: true },
  ])("$what", ({ top, height, overscan, keep, runs, newFrom, max, more }) => {
    const budget = newFrom === undefined ? undefined : { isNew: (i: number) => i >= newFrom, max: max! };
    const win = streamWindow(tens, 10, { top, height }, overscan, keep, budget);
    expect(win.runs.map((r) => [r.start, r.end])).toEqual(runs);
    expect(win.more ?? false).toBe(more ?? false);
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
