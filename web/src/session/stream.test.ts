import { describe, expect, it } from "vitest";
import { detectRiskSignals } from "./stream";

describe("detectRiskSignals", () => {
  it.each<[string, string[]]>([
    ["", []],
    ["hello", []],
    ["Qual a sua cidade?", ["Age probing"]],
    ["join my TELEGRAM", ["Off-platform migration"]],
    ["NÃO CONTA pra ninguém", ["Isolation language"]],
    ["see t.me/abc", ["Off-platform migration"]],
    ["tme/abc", []],
    ["discord.gg/x or telegram", ["Off-platform migration"]],
    ["how old are you? send pic", ["Explicit content request", "Age probing"]],
    ["delete after reading, just us", ["Isolation language", "Evidence destruction"]],
  ])("%j → %j", (text, labels) => {
    expect(detectRiskSignals(text)).toEqual(labels);
  });
});
