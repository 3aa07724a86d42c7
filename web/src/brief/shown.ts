// A stored brief as the views and the PDF draw it. Whatever the case holds under `briefData` (a
// brief of an older page, a hand-edited file) is read field by field: a missing or odd field draws
// as empty, never as a failure.
import type { BriefData, BriefSection } from "./types";

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];

function readSection(value: unknown): BriefSection | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const section = value as Record<string, unknown>;
  return { title: text(section.title), items: texts(section.items) };
}

/** The brief with every field of its declared type; null when the value is no brief at all. */
export function readBrief(value: unknown): BriefData | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const brief = value as Record<string, unknown>;
  const caseId = text(brief.caseId);
  return {
    title: text(brief.title),
    reference: text(brief.reference),
    caseId: caseId === "" ? "case" : caseId,
    generatedAt: text(brief.generatedAt),
    generatedAtDisplay: text(brief.generatedAtDisplay),
    executiveSummary: text(brief.executiveSummary),
    reviewerNotes: text(brief.reviewerNotes),
    sections: (Array.isArray(brief.sections) ? brief.sections : [])
      .map(readSection)
      .filter((s): s is BriefSection => s !== null),
    linkedAccounts: texts(brief.linkedAccounts),
    keywords: texts(brief.keywords),
  };
}
