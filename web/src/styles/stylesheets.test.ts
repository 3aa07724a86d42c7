import { readFileSync, readdirSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const src = join(__dirname, "..");

function filesUnder(dir: string, pattern: RegExp): string[] {
  const found: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...filesUnder(path, pattern));
    else if (pattern.test(entry.name)) found.push(path);
  }
  return found;
}

/** The selectors of a stylesheet's style rules (those inside at-rules too), one per list item. */
function selectorsOf(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const selectors: string[] = [];
  let prelude = "";
  for (const c of text) {
    if (c === "{") {
      const head = prelude.trim();
      // An at-rule's block holds rules; a keyframe's steps are no selectors.
      if (head && !head.startsWith("@") && !/^(from|to|[\d.]+%)(\s*,\s*(from|to|[\d.]+%))*$/.test(head)) {
        for (const one of head.split(",")) selectors.push(one.trim().replace(/\s+/g, " "));
      }
      prelude = "";
    } else if (c === "}" || c === ";") prelude = "";
    else prelude += c;
  }
  return selectors;
}

const sheets = filesUnder(src, /\.css$/).map((path) => ({ name: relative(src, path), css: readFileSync(path, "utf8") }));
const folderOf = (name: string) => name.split("/")[0];

describe("the page's stylesheets", () => {
  it("write each rule in one stylesheet only, so that two copies cannot drift apart", () => {
    const homes = new Map<string, Set<string>>();
    for (const { name, css } of sheets) {
      for (const selector of selectorsOf(css)) homes.set(selector, (homes.get(selector) ?? new Set()).add(name));
    }
    const twice = [...homes].filter(([, files]) => files.size > 1).map(([selector, files]) => `${selector} in ${[...files].sort().join(" and ")}`);
    expect(twice).toEqual([]);
  });

  it("are imported only by their own feature; what features share lives in styles/ or ui/", () => {
    const shared = new Set(["styles", "ui"]);
    const crossings: string[] = [];
    for (const file of filesUnder(src, /\.tsx?$/)) {
      const source = readFileSync(file, "utf8");
      for (const m of source.matchAll(/^\s*import\s+["']([^"']+\.css)["']/gm)) {
        if (!m[1].startsWith(".")) continue;
        const from = relative(src, file);
        const sheet = relative(src, resolve(dirname(file), m[1]));
        if (folderOf(sheet) !== folderOf(from) && !shared.has(folderOf(sheet)) && from !== "main.tsx") crossings.push(`${from} imports ${sheet}`);
      }
    }
    expect(crossings).toEqual([]);
  });
});
