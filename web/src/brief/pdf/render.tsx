// Loaded only when a brief is previewed or exported: the PDF library stays out of the start-up.
import { pdf } from "@react-pdf/renderer";
import type { BriefData } from "../types";
import { BriefDocument } from "./BriefDocument";

/** The memorandum as PDF bytes, built whole in memory. */
export async function renderBriefPdf(brief: BriefData): Promise<Uint8Array> {
  const blob = await pdf(<BriefDocument brief={brief} />).toBlob();
  return new Uint8Array(await blob.arrayBuffer());
}
