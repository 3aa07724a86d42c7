// Loaded only when a brief is previewed or exported: the PDF library stays out of the start-up.
import { Font, pdf } from "@react-pdf/renderer";
import type { BriefData } from "../types";
import { BriefDocument } from "./BriefDocument";

const LONG_WORD = 24;
const PIECE = 16;

// Words break only at blanks: the library's English hyphenation splits Portuguese words wrongly and
// is the costliest part of the layout. A token too long for a line (a link, an id) may still break
// between pieces.
Font.registerHyphenationCallback((word) => {
  if (word.length <= LONG_WORD) return [word];
  const pieces: string[] = [];
  for (let at = 0; at < word.length; at += PIECE) pieces.push(word.slice(at, at + PIECE));
  return pieces;
});

/** The memorandum as PDF bytes, built whole in memory. */
export async function renderBriefPdf(brief: BriefData): Promise<Uint8Array> {
  const blob = await pdf(<BriefDocument brief={brief} />).toBlob();
  return new Uint8Array(await blob.arrayBuffer());
}
