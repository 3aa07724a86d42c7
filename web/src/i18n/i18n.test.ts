import { describe, expect, it } from "vitest";
import { en, getDictionary, pt, translate, type TextKey } from ".";

/** Leaf paths of a dictionary: a list counts as one leaf, a record as its members. */
function leaves(node: unknown, prefix = ""): Map<string, unknown> {
  const out = new Map<string, unknown>();
  if (Array.isArray(node) || typeof node !== "object" || node === null) {
    out.set(prefix, node);
    return out;
  }
  for (const [key, value] of Object.entries(node)) {
    for (const [path, leaf] of leaves(value, prefix ? `${prefix}.${key}` : key)) out.set(path, leaf);
  }
  return out;
}

describe("translate", () => {
  it.each<[string, string, Record<string, string> | undefined, string]>([
    ["en", "commands.empty", undefined, "Enter a command."],
    ["pt", "commands.unknown", { input: "scan now" }, 'Comando não reconhecido: "scan now". Tente scan, correlate, ou generate brief.'],
    ["en", "commands.unknown", { input: "  Odd Input " }, 'Unrecognized command: "  Odd Input ". Try scan, correlate, or generate brief.'],
    ["en", "commands.watchAdded", undefined, '"{keyword}" added to watchlist.'],
    ["en", "commands.watchAdded", {}, '"{keyword}" added to watchlist.'],
    ["pt", "commands.watchExists", { keyword: "manda foto" }, '"manda foto" já está na watchlist.'],
    ["en", "commands.scanCompleteTelegram", { count: "3", unused: "x" }, "Telegram scan complete — 3 flagged messages added to graph."],
    // Values go in literally: no replacement patterns, no second search for placeholders.
    ["en", "telegram.joinedChat", { title: "$& {title} $1 $$" }, "Joined $& {title} $1 $$"],
    ["pt", "telegram.joinedChat", { title: "{count}", count: "9" }, "Entrou em {count}"],
    // An unknown language reads English.
    ["fr", "commands.empty", undefined, "Enter a command."],
  ])("%s %s %j", (language, key, params, expected) => {
    expect(translate(language, key as TextKey, params)).toBe(expected);
  });

  // Portuguese plural rules count 0 as "one"; the desk writes "0 mensagens".
  it.each<[string, TextKey, string, string]>([
    ["en", "telegram.messageCount", "0", "0 messages"],
    ["en", "telegram.messageCount", "1", "1 message"],
    ["en", "telegram.messageCount", "2", "2 messages"],
    ["pt", "telegram.messageCount", "0", "0 mensagens"],
    ["pt", "telegram.messageCount", "1", "1 mensagem"],
    ["pt", "telegram.messageCount", "2", "2 mensagens"],
    ["pt", "commands.correlateComplete", "0", "Correlação concluída: nenhuma conta vinculada nova adicionada ao grafo."],
    ["pt", "commands.correlateComplete", "1", "Correlação expandida: 1 conta vinculada adicionada ao grafo."],
    ["en", "chat.actionsQueued", "1", "1 proposed graph change waits for your review."],
    // No count, or one that is not a number, reads the plural.
    ["en", "canvas.acceptPending", "x", "Accept x pending"],
    ["pt", "canvas.acceptPending", "x", "Aceitar x pendentes"],
  ])("%s %s with count %s", (language, key, count, expected) => {
    expect(translate(language, key, { count })).toBe(expected);
  });

  it("fills only the first occurrence of a placeholder", () => {
    const dictionary = en as unknown as { commands: Record<string, string> };
    const saved = dictionary.commands.empty;
    dictionary.commands.empty = "{n} and {n}";
    try {
      expect(translate("en", "commands.empty", { n: "1" })).toBe("1 and {n}");
    } finally {
      dictionary.commands.empty = saved;
    }
  });

  it.each([
    "nodeDetail.tasks",
    "commandBar.suggestions",
    "setup.nvidia.steps",
    "nodeDetail.tasks.watch-sender.stages",
    "commands.nothing",
    "commands.empty.deeper",
    "",
    "commands.toString",
  ])("gives the key path back for %j, which names no text", (key) => {
    expect(translate("en", key as TextKey, { a: "b" })).toBe(key);
  });
});

describe("dictionaries", () => {
  const enLeaves = leaves(en);
  const ptLeaves = leaves(pt);
  const englishOnly = ["setup.hermes.env", "setup.nvidia.env", "setup.telegram.env"];

  it("hold the same keys, except the English environment blocks", () => {
    expect([...ptLeaves.keys()].sort()).toEqual([...enLeaves.keys()].filter((k) => !englishOnly.includes(k)).sort());
  });

  it("hold the same list lengths, except the shorter Portuguese setup steps", () => {
    const shorter: Record<string, number> = { "setup.nvidia.steps": 3, "setup.openai.steps": 1 };
    for (const [path, value] of enLeaves) {
      if (!Array.isArray(value)) continue;
      expect([path, (ptLeaves.get(path) as unknown[]).length]).toEqual([path, shorter[path] ?? value.length]);
    }
    expect((en.setup.nvidia.steps as string[]).length).toBe(5);
    expect((en.setup.openai.steps as string[]).length).toBe(2);
  });

  it("have the same placeholders in both languages", () => {
    const names = (text: unknown) => (typeof text === "string" ? (text.match(/\{\w+\}/g) ?? []).sort() : []);
    for (const [path, value] of enLeaves) expect([path, names(ptLeaves.get(path))]).toEqual([path, names(value)]);
  });

  it("write no plural in brackets: a counted text has its forms", () => {
    for (const [path, value] of [...enLeaves, ...ptLeaves]) {
      expect([path, typeof value === "string" && /\((s|es|ns|is|ões)\)/.test(value)]).toEqual([path, false]);
    }
  });

  it("name lower-camel sections and kebab-case task ids", () => {
    for (const path of enLeaves.keys()) {
      for (const part of path.split(".")) expect([path, /^[a-z][A-Za-z]*$|^[a-z]+(-[a-z]+)+$/.test(part)]).toEqual([path, true]);
    }
  });

  it("give the setup guide's environment blocks in English only", () => {
    expect(en.setup.telegram.env).toBe("TELEGRAM_API_ID=...\nTELEGRAM_API_HASH=...");
    expect(pt.setup.telegram.env).toBeUndefined();
    expect(getDictionary("pt").setup.hermes.env).toBeUndefined();
  });
});
