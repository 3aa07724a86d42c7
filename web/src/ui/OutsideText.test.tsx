import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { tameDirectionMarks, isolate, OutsideText } from "./OutsideText";

afterEach(cleanup);

describe("direction isolation of outside texts", () => {
  it.each<[string, string, string]>([
    ["plain text", "Ana", "Ana"],
    ["an override, shown as the embedding of its direction", "\u202Egnp.exe \u202Dx\u202C", "\u202Bgnp.exe \u202Ax\u202C"],
    ["a closer with no opener, dropped", "a\u2069\u202Eb", "a\u202Bb"],
    ["an opener left open, closed", "a\u2067b", "a\u2067b\u2069"],
    ["a matched pair, kept", "\u2068x\u2069\u2069", "\u2068x\u2069"],
  ])("balances %s", (_name, text, balanced) => {
    expect(tameDirectionMarks(text)).toBe(balanced);
    expect(isolate(text)).toBe(`\u2068${balanced}\u2069`);
  });

  it("draws a text in its own isolated element, literally, with an optional isolated title", () => {
    const { container } = render(
      <p>
        <OutsideText text={"<b>\u202Eevil</b>"} title />
        {" · 9:00:00 AM"}
        <OutsideText as="span" className="x" text={42} />
        <OutsideText text={{ toString: () => "no" }} />
      </p>,
    );
    const [first, second, third] = [...container.querySelectorAll(".outside-text")];
    expect(first.tagName).toBe("BDI");
    expect(first.getAttribute("dir")).toBe("auto");
    expect(first.textContent).toBe("<b>\u202Bevil</b>");
    expect(first.getAttribute("title")).toBe("\u2068<b>\u202Bevil</b>\u2069");
    expect(container.querySelector("b")).toBeNull();
    expect([second.tagName, second.className, second.textContent]).toEqual(["SPAN", "outside-text x", "42"]);
    expect(third.textContent).toBe("");
  });
});
