// The two records the page derives from a case: the risk review and the investigation memorandum.

export type EscalationTimelineEntry = {
  time: string;
  label: string;
  detail: string;
};

export type RiskReview = {
  score: number;
  /** "low" or "medium" when built here; an agent's review may say "high". */
  confidence: string;
  groomingIndicators: string[];
  escalationTimeline: EscalationTimelineEntry[];
  offPlatformNotes: unknown[];
  languagesDetected: string[];
  summary: string;
};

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
