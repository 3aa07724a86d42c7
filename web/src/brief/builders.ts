// The risk review and the memorandum of one case, built on the page from its Telegram stream and
// graph. Pure functions of the case and a language; stored cases are read defensively, so a field
// of an odd shape counts as empty instead of failing the build.
import { isRecord, textOf, textsOf } from "../native/untrusted";
import { cutText, detectRiskSignals, type InvestigationSession } from "../session";
import { briefTexts } from "./texts";
import type { EscalationTimelineEntry, RiskReview } from "../session/review";
import type { BriefData } from "./types";

const INDICATOR_LIMIT = 8;
const TIMELINE_LIMIT = 5;
const FINDING_LIMIT = 4;
const PARTY_LIMIT = 6;
const SCORE_CAP = 92;

const text = (value: unknown): string => textOf(value) ?? "";
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const texts = (value: unknown): string[] => textsOf(value) ?? [];
const record = (value: unknown): Record<string, unknown> => (isRecord(value) ? value : {});
const collapse = (value: string): string => value.replace(/\s+/g, " ").trim();

// The notices Telegram sends when someone signs in: never evidence.
const signInCodePatterns: readonly RegExp[] = [
  /login code/i,
  /web login code/i,
  /do not give this code/i,
  /my\.telegram\.org/i,
  /two-step verification/i,
  /telegram code/i,
  /this code can be used to log in/i,
  /dear .+, we received a request/i,
];

export function isSignInCodeText(value: string): boolean {
  return value.trim() === "" || signInCodePatterns.some((pattern) => pattern.test(value));
}

/** A stream event as the builders read it. */
interface FlaggedMessage {
  chatTitle: string;
  senderName: string;
  text: string;
  observedAt: string;
  ownSignals: string[];
  textSignals: string[];
}

function readEvent(value: unknown): FlaggedMessage {
  const event = record(value);
  const body = text(event.text);
  return {
    chatTitle: text(event.chatTitle),
    senderName: text(event.senderName),
    text: body,
    observedAt: text(event.observedAt),
    ownSignals: texts(event.signals),
    textSignals: detectRiskSignals(body),
  };
}

/** The case's Telegram messages that carry signals, in stream order, sign-in notices left out. */
function flaggedMessages(session: InvestigationSession): FlaggedMessage[] {
  return list(record(session.monitorStreams).telegram)
    .map(readEvent)
    .filter((m) => !isSignInCodeText(m.text))
    .filter((m) => (m.ownSignals.length > 0 ? m.ownSignals : m.textSignals).length > 0);
}

interface TelegramNodeView {
  senderName: string;
  label: string;
  chatTitle: string;
  signalTags: string[];
}

function telegramNodes(session: InvestigationSession): TelegramNodeView[] {
  return list(session.nodes)
    .map(record)
    .filter((node) => node.type === "telegram")
    .map((node) => {
      const data = record(node.data);
      return {
        senderName: text(data.senderName),
        label: text(data.label),
        chatTitle: text(data.chatTitle),
        signalTags: texts(data.signalTags),
      };
    });
}

/** The distinct signal labels of the flagged messages, then the Telegram nodes' tags; at most 8.
 *  Migration to another platform is a finding but not a grooming indicator. */
function collectIndicators(flagged: FlaggedMessage[], nodes: TelegramNodeView[]): string[] {
  const seen = new Set<string>();
  for (const m of flagged) {
    for (const label of m.ownSignals) seen.add(label);
    for (const label of m.textSignals) seen.add(label);
  }
  for (const node of nodes) for (const tag of node.signalTags) seen.add(tag);
  return [...seen]
    .filter((label) => label !== "" && label.toLowerCase() !== "off-platform migration")
    .slice(0, INDICATOR_LIMIT);
}

function monitoredChannelTitles(session: InvestigationSession, nodes: TelegramNodeView[]): string[] {
  const chats = list(record(session.telegram).monitoredChats).map((chat) => text(record(chat).title));
  const titles = [...chats, ...nodes.map((node) => node.chatTitle)].map((title) => title.trim());
  const out: string[] = [];
  for (const title of titles) {
    if (title === "" || title.toLowerCase() === "null" || out.includes(title)) continue;
    out.push(title);
  }
  return out;
}

function partyName(node: TelegramNodeView): string | null {
  const sender = node.senderName.trim();
  const name = sender !== "" ? sender : node.label.trim();
  if (name.length < 2 || name.toLowerCase() === "r*" || isSignInCodeText(name)) return null;
  return name;
}

function partyNames(nodes: TelegramNodeView[]): string[] {
  const out: string[] = [];
  for (const node of nodes) {
    const name = partyName(node);
    if (name !== null && !out.includes(name)) out.push(name);
  }
  return out;
}

function buildKeyFindings(flagged: FlaggedMessage[], language: string): string[] {
  const t = briefTexts(language);
  return flagged.slice(0, FINDING_LIMIT).map((m) => {
    const chat = m.chatTitle.trim() || t.monitoredChannel;
    const sender = m.senderName.trim() || t.unknownSender;
    const body = cutText(collapse(m.text), 140);
    const signals = [...new Set([...m.ownSignals, ...m.textSignals])].slice(0, 3);
    const tail = signals.length > 0 ? ` (${signals.join(", ")})` : "";
    return `${chat} · ${sender}: “${body}”${tail}`;
  });
}

function timelineEntry(m: FlaggedMessage): EscalationTimelineEntry {
  return {
    time: m.observedAt,
    label: m.chatTitle.trim() || "Telegram",
    detail: cutText(collapse(m.text), 120),
  };
}

/** What both builders derive from the case. */
function derive(session: InvestigationSession) {
  const flagged = flaggedMessages(session);
  const nodes = telegramNodes(session);
  const indicators = collectIndicators(flagged, nodes);
  return { flagged, nodes, indicators };
}

export function buildRiskReview(session: InvestigationSession, language: string): RiskReview {
  const t = briefTexts(language);
  const { flagged, nodes, indicators } = derive(session);
  const i = indicators.length;
  const f = flagged.length;
  const n = nodes.length;
  const summary = i > 0 ? t.summaryIndicators(i, f, n) : f > 0 ? t.summaryFlagged(f) : t.summaryQuiet;
  return {
    score: Math.min(SCORE_CAP, 28 + 10 * i + 4 * Math.min(n, 6)),
    confidence: i >= 2 ? "medium" : "low",
    groomingIndicators: indicators,
    escalationTimeline: flagged.slice(0, TIMELINE_LIMIT).map(timelineEntry),
    offPlatformNotes: [],
    languagesDetected: language === "pt" ? ["pt-BR"] : ["en"],
    summary,
  };
}

/** The long date of a moment, in the system's time zone unless one is given. */
export function formatBriefDate(iso: string, language: string, timeZone?: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  return new Intl.DateTimeFormat(language === "pt" ? "pt-BR" : "en-US", {
    year: "numeric",
    month: "long",
    day: "numeric",
    timeZone,
  }).format(date);
}

/** The subject with every run of other characters as one "-", at most 48 long; "case" when empty. */
export function briefCaseId(subject: string): string {
  if (subject === "") return "case";
  return subject.replace(/[^A-Za-z0-9_.-]+/g, "-").slice(0, 48);
}

function briefSubject(session: InvestigationSession): string {
  return text(session.caseName).trim() || text(session.title).trim();
}

export function buildBrief(session: InvestigationSession, language: string, now: Date = new Date()): BriefData {
  const t = briefTexts(language);
  const { flagged, nodes, indicators } = derive(session);
  const subject = briefSubject(session);
  const channels = monitoredChannelTitles(session, nodes);
  const parties = partyNames(nodes);
  const findings = buildKeyFindings(flagged, language);
  const i = indicators.length;
  const f = flagged.length;
  const hasChannels = channels.length > 0;
  const generatedAt = now.toISOString();
  const generatedAtDisplay = formatBriefDate(generatedAt, language);

  const executiveSummary =
    i > 0
      ? t.executiveIndicators(subject, i, f, hasChannels ? channels.slice(0, 2).join(t.and) : null, channels.length)
      : f > 0
        ? t.executiveFlagged(subject, f, hasChannels ? channels.length : null)
        : t.executiveQuiet(subject, hasChannels ? channels.length : null);

  return {
    title: t.title + subject,
    reference: `${subject} · ${generatedAtDisplay}`,
    caseId: briefCaseId(subject),
    generatedAt,
    generatedAtDisplay,
    executiveSummary,
    reviewerNotes: t.reviewerNotes,
    sections: [
      {
        title: t.scopeTitle,
        items: [
          t.subjectCase + subject,
          hasChannels ? t.channelsUnderMonitoring + channels.join(", ") : t.channelsPending,
          t.mappedSignals + nodes.length,
        ],
      },
      { title: t.findingsTitle, items: findings.length > 0 ? findings : [t.noFindings] },
      {
        title: t.partiesTitle,
        items: parties.length > 0 ? parties.slice(0, PARTY_LIMIT).map((p) => t.observedActor + p) : [t.noParties],
      },
      { title: t.actionsTitle, items: [...t.actions] },
    ],
    linkedAccounts: parties,
    keywords: indicators,
  };
}

export function buildReviewArtifacts(
  session: InvestigationSession,
  language: string,
  now: Date = new Date(),
): { brief: BriefData; riskReview: RiskReview } {
  return { brief: buildBrief(session, language, now), riskReview: buildRiskReview(session, language) };
}
