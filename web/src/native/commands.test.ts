import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { commandNames } from "./commands";

const nativeRoot = join(__dirname, "../../../native");

/** The names registered in the native router's tables, read from its sources. */
function nativeCommandNames(): Set<string> {
  const names = new Set<string>();
  const files = ["router.cpp", "secure_commands.cpp", "agent/commands.cpp", "telegram/commands.cpp"];
  for (const file of files) {
    const source = readFileSync(join(nativeRoot, file), "utf8");
    for (const m of source.matchAll(/\{"([a-z_]+)",\s*(?:CommandKind::\w+|sync|async)\b/g)) names.add(m[1]);
    for (const m of source.matchAll(/\basync\(\s*"([a-z_]+)"/g)) names.add(m[1]);
  }
  return names;
}

describe("the typed command map", () => {
  it("names exactly the commands of the native router", () => {
    expect([...nativeCommandNames()].sort()).toEqual([...commandNames].sort());
  });

  it("is the only way page code names a command", () => {
    // Feature code calls clients over `call`; a bare `invoke("name")` outside the bridge bypasses the map.
    const offenders: string[] = [];
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !path.includes("/native/")) {
          if (/\binvoke\s*(<[^>]*>)?\s*\(/.test(readFileSync(path, "utf8"))) offenders.push(path);
        }
      }
    };
    walk(join(__dirname, ".."));
    expect(offenders).toEqual([]);
  });
});
