import { describe, expect, it } from "vitest";
import { isDeskCommand, matchDeskCommand, matchWatchKeyword } from ".";

describe("desk command precedence", () => {
  it.each<[string, string | null]>([
    ["open settings and scan", "settings"],
    ["configurações", "settings"],
    ["scan telegram chats", "telegram"],
    ["monitoring", "telegram"],
    ["rescanning", "scan"],
    ["escanear alvo", "scan"],
    ["correlate and brief", "correlate"],
    ["correlacionar", "correlate"],
    ['watch keyword "send photo"', "watch"],
    ["watch keyword", "watch"],
    ["generate brief", "brief"],
    ["export brief", "brief"],
    ["pdf please", "export"],
    ["exporting", "export"],
    ["impact mode", "themeDrovant"],
    ["athens", "themeMykonos"],
    ["monaco", "themeMonaco"],
    ["angola", "themeAngola"],
    ["watch", null],
    ["/help", null],
    ["hello there", null],
  ])("%j runs %s", (text, action) => {
    expect(matchDeskCommand(text)).toBe(action);
  });
});

describe("watch pattern", () => {
  it.each<[string, string | null]>([
    ['watch keyword "send photo"', "send photo"],
    ["watch keyword 'manda foto'", "manda foto"],
    ["watch nude", "nude"],
    ["watch keyword", "keyword"],
    ["watch  keyword   x y", "x y"],
    ["please watch   grooming now", "grooming now"],
    ['watch "a" and more', "a"],
    ['watch ""', ""],
    ["watch", null],
    ["watchkeyword x", null],
  ])("%j captures %j", (text, keyword) => {
    expect(matchWatchKeyword(text)).toBe(keyword);
  });
});

describe("isDeskCommand", () => {
  it.each<[string, boolean]>([
    ["/anything", true],
    ["  /scan @x  ", true],
    ["run correlate", true],
    ["Execute\tbrief", true],
    ["running late", false],
    ["scan", true],
    ["SCAN @handle", true],
    ["scan the chats", false],
    ["escanear", true],
    ["correlate", true],
    ["Correlate now", true],
    ["correlated messages", false],
    ["correlate_x", false],
    ["correlacionar", true],
    ["watch x", true],
    ["watching", false],
    ["brief", true],
    ["export now", true],
    ["briefing", false],
    ["please generate brief", true],
    ["pode gerar brief", true],
    ["open settings", true],
    ["configurar", true],
    ["monaco", true],
    ["switch to Angola please", true],
    ["monacoish", false],
    [`monaco ${"x".repeat(41)}`, false],
    [`monaco ${"x".repeat(40)}`, true],
    ["what is on telegram today", false],
    ["", false],
    ["   ", false],
  ])("%j → %s", (text, expected) => {
    expect(isDeskCommand(text)).toBe(expected);
  });
});
