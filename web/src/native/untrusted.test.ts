import { describe, expect, it } from "vitest";
import { flagOf, isRecord, numberOf, textOf, textOrNumberOf, textsOf } from "./untrusted";

// What arrives may be anything JSON or a careless script can hold.
const odd = { toString: () => "ran" };

describe("untrusted readers", () => {
  it.each([
    ["a record", { a: 1 }, true],
    ["a record without prototype", Object.create(null), true],
    ["a list", [], false],
    ["null", null, false],
    ["a text", "x", false],
  ])("isRecord: %s", (_name, value, expected) => {
    expect(isRecord(value)).toBe(expected);
  });

  it.each([
    ["a text", "7", "7", "7", undefined],
    ["the empty text", "", "", "", undefined],
    ["a number", 7, undefined, "7", 7],
    ["zero", 0, undefined, "0", 0],
    ["not a number", NaN, undefined, undefined, undefined],
    ["an infinity", -Infinity, undefined, undefined, undefined],
    ["an object with toString", odd, undefined, undefined, undefined],
    ["a boolean", true, undefined, undefined, undefined],
  ])("field readers: %s", (_name, value, text, textOrNumber, number) => {
    expect(textOf(value)).toBe(text);
    expect(textOrNumberOf(value)).toBe(textOrNumber);
    expect(numberOf(value)).toBe(number);
  });

  it("reads a flag only from a boolean", () => {
    expect([true, false, "true", 1, null].map(flagOf)).toEqual([true, false, undefined, undefined, undefined]);
  });

  it("keeps the texts of a list and tells a missing list apart", () => {
    expect(textsOf(["a", 1, null, "b", odd])).toEqual(["a", "b"]);
    expect(textsOf("a")).toBeUndefined();
    expect(textsOf({ 0: "a", length: 1 })).toBeUndefined();
  });
});
