// A stored brief as the views and the PDF draw it. Whatever the case holds under `briefData` (a
// brief of an older page, a hand-edited file) is read field by field: a missing or odd field draws
// as empty, never as a failure.
import { isRecord, textOf, textsOf } from "../native/untrusted";
import type { BriefData, BriefSection } from "./types";

const text = (value: unknown): string => textOf(value) ?? "";
const texts = (value: unknown): string[] => textsOf(value) ?? [];

function readSection(value: unknown): BriefSection | null {
  if (!isRecord(value)) return null;
  return { title: text(value.title), items: texts(value.items) };
}

/** The brief with every field of its declared type; null when the value is no brief at all. */
export function readBrief(value: unknown): BriefData | null {
  if (!isRecord(value)) return null;
  const brief = value;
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
