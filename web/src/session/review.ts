// The risk review as the page builds it from a case, and as an agent's review is read. The case
// record holds its review loosely (model.ts), since a stored case may carry any shape.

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
