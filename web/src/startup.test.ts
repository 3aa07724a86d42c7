import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { StorageKeys } from "./session/storage";
import { startDisplaySettings } from "./store/display";
import { themeClasses } from "./ui/theme";

const src = __dirname;

/** The modules a file pulls in when it is evaluated: static imports, type-only imports left out. */
function staticImports(file: string): string[] {
  const source = readFileSync(file, "utf8");
  const found: string[] = [];
  for (const m of source.matchAll(/^\s*(import|export)\s+(type\s+)?([^'";]*?\sfrom\s+)?["']([^"']+)["']/gm)) {
    if (m[2]) continue;
    found.push(m[4]);
  }
  return found;
}

function resolveLocal(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (existsSync(candidate) && !candidate.endsWith("/") && /\.(tsx?|css)$/.test(candidate)) return candidate;
  }
  return null;
}

/** Every local module and package `entry` evaluates before anything is fetched lazily. */
function staticClosure(entry: string): { modules: Set<string>; packages: Set<string> } {
  const modules = new Set<string>();
  const packages = new Set<string>();
  const queue = [join(src, entry)];
  while (queue.length > 0) {
    const file = queue.pop()!;
    if (modules.has(file)) continue;
    modules.add(file);
    if (file.endsWith(".css")) continue;
    for (const spec of staticImports(file)) {
      if (spec.startsWith(".")) {
        const local = resolveLocal(file, spec);
        if (local) queue.push(local);
      } else {
        packages.add(spec.startsWith("@") ? spec.split("/").slice(0, 2).join("/") : spec.split("/")[0]);
      }
    }
  }
  return { modules, packages };
}

describe("the sign-in screen's chunk", () => {
  // The sign-in must draw as fast as a blank window; what follows sign-in is fetched later.
  const { modules, packages } = staticClosure("main.tsx");
  const local = [...modules].map((file) => file.slice(src.length + 1));

  it("carries none of the heavy packages", () => {
    for (const heavy of ["cmdk", "motion", "@xyflow/react", "@react-pdf/renderer"]) expect(packages).not.toContain(heavy);
  });

  it("carries neither the desk store nor any view after sign-in", () => {
    const allowedKit = ["ui/theme.ts", "ui/BrandMark.tsx", "ui/useDictionary.ts"];
    expect(local.filter((file) => file.startsWith("ui/") && !allowedKit.includes(file))).toEqual([]);
    expect(local.filter((file) => file.startsWith("desk/") && file !== "desk/load.ts")).toEqual([]);
    expect(local.filter((file) => /^(canvas|agent|telegram|brief|settings)\//.test(file))).toEqual([]);
    expect(local.filter((file) => file.startsWith("store/") && file !== "store/display.ts")).toEqual([]);
    expect(local).toContain("auth/SignInScreen.tsx");
  });
});

describe("the workspace's chunk", () => {
  // The graph widget and the PDF renderer load with the canvas and the brief preview, not at sign-in.
  it("carries neither the graph widget nor the PDF renderer", () => {
    const { packages } = staticClosure("desk/Workspace.tsx");
    expect(packages).not.toContain("@xyflow/react");
    expect(packages).not.toContain("@react-pdf/renderer");
  });
});

describe("the line in index.html's head", () => {
  // It themes the sign-in screen drawn into index.html before the script runs, so it must choose
  // exactly what the page will: a difference would flash on every launch.
  const html = readFileSync(join(src, "../index.html"), "utf8");
  const boot = /<script>([\s\S]*?)<\/script>/.exec(html)![1];

  afterEach(() => {
    localStorage.clear();
    document.documentElement.className = "";
    document.documentElement.lang = "";
  });

  it.each([
    ["nothing stored", null],
    ["unparsable text", "{"],
    ["a number", "5"],
    ["null", "null"],
    ["Monaco in Portuguese", '{"theme":"monaco","language":"pt"}'],
    ["Angola", '{"theme":"angola","language":"en"}'],
    ["Mykonos, which opens as DROVANT", '{"theme":"mykonos","language":"pt"}'],
    ["an unknown theme and language", '{"theme":"neon","language":"de"}'],
  ])("chooses the theme and language the page starts in: %s", (_case, stored) => {
    if (stored !== null) localStorage.setItem(StorageKeys.settings, stored);
    new Function(boot)();
    const expected = startDisplaySettings();
    expect([...document.documentElement.classList].sort()).toEqual(themeClasses(expected.theme).sort());
    expect(document.documentElement.lang).toBe(expected.language);
  });
});
