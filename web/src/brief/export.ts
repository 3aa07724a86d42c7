// Exporting a brief: the memorandum rendered in memory, the native save dialog, one write.
import { saveDialog } from "../native/bridge";
import { call } from "../native/commands";
import { measureSince } from "./timing";
import type { BriefData } from "./types";

type PdfModule = typeof import("./pdf/render");

let pdfModule: Promise<PdfModule> | null = null;

/** The PDF renderer's chunk, fetched once; a failed fetch is tried again next time. */
export function loadPdfRenderer(): Promise<PdfModule> {
  if (pdfModule === null) {
    const started = performance.now();
    pdfModule = import("./pdf/render").then(
      (module) => {
        measureSince("lumivane:pdf-chunk", started);
        return module;
      },
      (error: unknown) => {
        pdfModule = null;
        throw error;
      },
    );
  }
  return pdfModule;
}

function briefFileName(brief: Pick<BriefData, "caseId">): string {
  return `Lumivane-Brief-${brief.caseId}.pdf`;
}

/** Asks where to save and writes the bytes there: true when written, false when cancelled. */
async function saveBriefPdf(brief: BriefData, bytes: Uint8Array): Promise<boolean> {
  const path = await saveDialog({ defaultPath: briefFileName(brief), filters: [{ name: "PDF", extensions: ["pdf"] }] });
  if (path === null || path === undefined) return false;
  await call("write_export_file", { path, contents: Array.from(bytes) });
  return true;
}

/** Renders the brief and saves it; rejects with the failure of the render, the dialog or the write. */
export async function exportBriefPdf(brief: BriefData): Promise<boolean> {
  const { renderBriefPdf } = await loadPdfRenderer();
  const started = performance.now();
  const bytes = await renderBriefPdf(brief);
  measureSince("lumivane:pdf-render", started);
  return saveBriefPdf(brief, bytes);
}
