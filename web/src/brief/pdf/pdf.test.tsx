// @vitest-environment node
// The memorandum's bytes checked with poppler's tools (scripts/install-deps.sh installs them).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { newInvestigationSession } from "../../session";
import { buildBrief } from "../builders";
import { readBrief } from "../shown";
import type { BriefData } from "../types";
import { FOOTER_LEFT, FOOTER_RIGHT } from "./BriefDocument";
import { renderBriefPdf } from "./render";
import { STAND_IN, toStandardFaceText } from "./standardText";

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "lumivane-brief-"));
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

async function producePdf(name: string, brief: BriefData): Promise<string> {
  const bytes = await renderBriefPdf(brief);
  const file = path.join(dir, `${name}.pdf`);
  fs.writeFileSync(file, bytes);
  return file;
}

const poppler = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: "utf8" });

function pageCount(file: string): number {
  return Number(/^Pages:\s+(\d+)$/m.exec(poppler("pdfinfo", file))?.[1]);
}

function pageText(file: string, page: number): string {
  return poppler("pdftotext", "-f", String(page), "-l", String(page), "-layout", file, "-");
}

/** Every word the page draws, with its box in points (top-left origin), from `pdftotext -bbox`. */
interface Word {
  page: number;
  text: string;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
}

function words(file: string): Word[] {
  const html = poppler("pdftotext", "-bbox", file, "-");
  const out: Word[] = [];
  html.split("<page ").slice(1).forEach((page, i) => {
    for (const m of page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
      out.push({ page: i + 1, text: m[5], xMin: Number(m[1]), yMin: Number(m[2]), xMax: Number(m[3]), yMax: Number(m[4]) });
    }
  });
  return out;
}

const A4_WIDTH = 595.28;
const MARGIN = 52;

const baseBrief = (): BriefData => buildBrief(newInvestigationSession("Harbour watch"), "en", new Date("2026-12-14T12:00:00Z"));

describe("the memorandum PDF", { timeout: 60000 }, () => {
  it("is A4, uses Helvetica and Helvetica-Bold without embedding them, and sets no title of its own", async () => {
    const file = await producePdf("plain", baseBrief());
    const info = poppler("pdfinfo", file);
    expect(info).toMatch(/^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m);
    expect(info).not.toMatch(/^(Title|Author|Subject|Keywords):/m);
    const fonts = poppler("pdffonts", file)
      .split("\n")
      .slice(2)
      .filter((line) => line.trim() !== "")
      .map((line) => {
        const cols = line.trim().split(/\s+/);
        return { name: cols[0], embedded: cols[cols.length - 5] };
      });
    expect(fonts).toEqual([
      { name: "Helvetica", embedded: "no" },
      { name: "Helvetica-Bold", embedded: "no" },
    ]);
    const text = pageText(file, 1);
    expect(text).toContain("Prepared December 14, 2026");
    expect(text).toContain("Investigation memorandum · Harbour watch");
  });

  it("repeats the footer on every page of a three-page memorandum", async () => {
    const brief = baseBrief();
    brief.sections[1].items = Array.from({ length: 70 }, (_, i) => `Finding ${i + 1}: a long line of observed text for the page flow.`);
    const file = await producePdf("three-pages", brief);
    expect(pageCount(file)).toBe(3);
    for (const page of [1, 2, 3]) {
      const text = pageText(file, page);
      expect(text, `page ${page}`).toContain(FOOTER_LEFT);
      expect(text, `page ${page}`).toContain(FOOTER_RIGHT);
    }
  });

  it.each([
    ["emoji", "Caso 🙂👍🏽 com emoji 👨‍👩‍👧"],
    ["Cyrillic", "Дело Гавань"],
    ["Arabic and CJK", "قضية 港口"],
    ["lone surrogate", "broken \ud83d text"],
  ])("is still produced from %s texts, drawn with a stand-in", async (name, subject) => {
    const brief = buildBrief(newInvestigationSession(subject), "pt");
    brief.keywords = [subject];
    brief.sections[1].items = [subject];
    const file = await producePdf(`script-${name.replace(/\W+/g, "-")}`, brief);
    expect(pageCount(file)).toBeGreaterThan(0);
    expect(pageText(file, 1)).toContain(toStandardFaceText(subject));
  });

  it("breaks a token longer than a line instead of letting it run off the page", async () => {
    const brief = baseBrief();
    const token = `https://t.me/+${"x".repeat(150)}`;
    brief.sections[1].items = [token];
    const file = await producePdf("long-token", brief);
    const lines = pageText(file, 1).split("\n").filter((line) => line.includes("xxxx"));
    expect(lines.length).toBeGreaterThan(1);
    // A break inside a token is marked with a hyphen at the end of the line.
    expect(lines.map((line) => line.trim().replace(/^• /, "").replace(/-$/, "")).join("")).toBe(token);
  });

  const longName = (() => {
    const words = "Operation Lighthouse coordinated outreach to minors across regional school channels and private messengers";
    let name = words;
    while (name.length < 200) name += ` ${words}`;
    return name.slice(0, 200);
  })();

  it.each([
    ["words", longName, "en", "December 14, 2026"],
    ["one unbroken token", "x".repeat(200), "pt", "14 de dezembro de 2026"],
  ] as const)("keeps a 200-character case name (%s) inside the margins, the date in the header and the title lines apart", async (name, subject, language, date) => {
    expect(subject).toHaveLength(200);
    const brief = buildBrief(newInvestigationSession(subject), language, new Date("2026-12-14T12:00:00Z"));
    const file = await producePdf(`long-name-${name.replace(/\W+/g, "-")}`, brief);
    const all = words(file);
    const outside = all.filter((w) => w.xMin < MARGIN - 0.5 || w.xMax > A4_WIDTH - MARGIN + 0.5);
    expect(outside.map((w) => `${w.text} ${w.xMin}-${w.xMax}`)).toEqual([]);

    // The header's reference ends with the whole brief date, above the title.
    const header = pageText(file, 1).split(/Investigation memorandum|Memorando de investiga/)[0];
    expect(header.replace(/\s+/g, " ")).toContain(`· ${date}`);
    expect(pageText(file, 1)).toContain(`Prepared ${date}`);

    // The title is the only 20 pt text: its lines follow one another without overlapping.
    const titleLines = [...new Set(all.filter((w) => w.page === 1 && w.yMax - w.yMin > 15).map((w) => `${w.yMin}:${w.yMax}`))]
      .map((key) => key.split(":").map(Number))
      .sort((a, b) => a[0] - b[0]);
    expect(titleLines.length).toBeGreaterThan(2);
    for (let i = 1; i < titleLines.length; i++) expect(titleLines[i][0]).toBeGreaterThanOrEqual(titleLines[i - 1][1]);
  });

  it("never leaves the disclaimer alone on the last page, however long the findings run", async () => {
    // One page's worth of lengths, so some end with the items just filling a page.
    for (let count = 18; count <= 52; count++) {
      const brief = baseBrief();
      brief.sections[1].items = Array.from({ length: count }, (_, i) => `Finding ${i + 1}: a line of observed text.`);
      const file = await producePdf(`findings-${count}`, brief);
      const last = pageText(file, pageCount(file));
      expect([count, last.includes("Prepared for institutional review")]).toEqual([count, true]);
      expect([count, last.includes("•")]).toEqual([count, true]);
    }
  });

  it("draws a brief with missing or odd fields as empty", async () => {
    const odd = readBrief({ title: 5, sections: [null, { title: "Only", items: "x" }, { items: [1, "kept"] }], keywords: "k" });
    expect(odd).not.toBeNull();
    const file = await producePdf("odd", odd!);
    const text = pageText(file, 1);
    expect(text).toContain("Only");
    expect(text).toContain("• kept");
    expect(text).toContain(FOOTER_LEFT);
  });
});

describe("text for the standard faces", () => {
  it.each([
    ["Latin-1 and Windows-1252 stay", "São Paulo — “quoted” • ½ € …", "São Paulo — “quoted” • ½ € …"],
    ["marks the faces lack fall back to the base letter", "Łódź Őz Ș", `${STAND_IN}ódz Oz S`],
    ["combining marks join their letter first", "Jose\u0301", "José"],
    ["Cyrillic is a stand-in per letter", "Дело", STAND_IN.repeat(4)],
    ["an emoji with modifiers is one stand-in", "👍🏽!", `${STAND_IN}!`],
    ["a family joined by ZWJ", "👨‍👩‍👧", STAND_IN.repeat(3)],
    ["control characters are blanks", "a\tb\nc\u0085d", "a b c d"],
    ["not a text", 42, ""],
  ])("%s", (_name, input, output) => {
    expect(toStandardFaceText(input)).toBe(output);
  });
});
