// The investigation memorandum the page derives from a case.

export type BriefSection = {
  title: string;
  items: string[];
};

export type BriefData = {
  title: string;
  reference: string;
  caseId: string;
  generatedAt: string;
  generatedAtDisplay: string;
  executiveSummary: string;
  reviewerNotes: string;
  sections: BriefSection[];
  linkedAccounts: string[];
  keywords: string[];
};
