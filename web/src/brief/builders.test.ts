import { describe, expect, it } from "vitest";
import type { CanvasNode } from "../graph";
import { newInvestigationSession, type InvestigationSession, type StreamEvent } from "../session";
import { briefCaseId, buildBrief, buildRiskReview, formatBriefDate, isSignInCodeText } from "./builders";
import { briefTexts } from "./texts";

// ---- fixtures ----------------------------------------------------------------------------------

let n = 0;
function message(text: string, extra: Partial<StreamEvent> = {}): StreamEvent {
  n += 1;
  return {
    id: `m${n}`,
    platform: "telegram",
    chatId: "c1",
    chatTitle: "Harbour chat",
    senderId: "s1",
    senderName: "Rafa",
    text,
    observedAt: `2026-12-14T10:00:${String(n % 60).padStart(2, "0")}.000Z`,
    signals: [],
    graphNodeId: null,
    ...extra,
  };
}

function tgNode(data: Record<string, unknown> = {}): CanvasNode {
  n += 1;
  return {
    id: `tg-${n}`,
    type: "telegram",
    position: { x: 0, y: 0 },
    data: { label: "", senderName: null, chatTitle: "", signalTags: [], ...data },
  };
}

function caseWith(parts: { stream?: unknown[]; nodes?: CanvasNode[]; chats?: string[]; caseName?: string; title?: string } = {}) {
  const base = newInvestigationSession(parts.title ?? "Harbour watch");
  const session: InvestigationSession = {
    ...base,
    caseName: parts.caseName ?? base.caseName,
    nodes: parts.nodes ?? [],
    monitorStreams: { ...base.monitorStreams, telegram: (parts.stream ?? []) as StreamEvent[] },
    telegram: {
      ...base.telegram,
      monitoredChats: (parts.chats ?? []).map((title, i) => ({ id: `c${i}`, title, username: null, platform: "telegram" as const })),
    },
  };
  return session;
}

// Each of these texts carries exactly one signal label of the page's own detection.
const labelled = {
  explicit: "send pic now",
  isolation: "this is just us",
  destruction: "delete after reading",
  migration: "join discord.gg/abc",
  age: "how old are you?",
};

// ---- score and confidence ----------------------------------------------------------------------

describe("risk score and confidence", () => {
  const ownSignals = (count: number) => Array.from({ length: count }, (_, i) => message("see this", { signals: [`Label ${i}`] }));
  it.each([
    { name: "an empty case", stream: [], nodes: 0, score: 28, confidence: "low" },
    { name: "one indicator stays low", stream: ownSignals(1), nodes: 0, score: 38, confidence: "low" },
    { name: "two indicators give medium", stream: ownSignals(2), nodes: 0, score: 48, confidence: "medium" },
    { name: "eight nodes: the node bonus stops at six", stream: [], nodes: 8, score: 52, confidence: "low" },
    { name: "five indicators and six nodes cap at 92", stream: ownSignals(5), nodes: 6, score: 92, confidence: "medium" },
    { name: "ten labels count as eight", stream: ownSignals(10), nodes: 0, score: 92, confidence: "medium" },
  ])("$name", ({ stream, nodes, score, confidence }) => {
    const review = buildRiskReview(caseWith({ stream, nodes: Array.from({ length: nodes }, () => tgNode()) }), "en");
    expect([review.score, review.confidence]).toEqual([score, confidence]);
  });

  it("an empty case: no indicators, an empty timeline, the quiet summary", () => {
    const review = buildRiskReview(caseWith(), "en");
    expect(review).toEqual({
      score: 28,
      confidence: "low",
      groomingIndicators: [],
      escalationTimeline: [],
      offPlatformNotes: [],
      languagesDetected: ["en"],
      summary: "Monitoring in progress. No substantive indicator samples are ready for external briefing yet.",
    });
  });
});

// ---- indicators --------------------------------------------------------------------------------

describe("indicators", () => {
  it("take own signals, then the text's labels, then node tags; distinct, in order, at most 8", () => {
    const stream = [
      message(labelled.age, { signals: ["Grooming"] }),
      message(labelled.isolation),
      message(labelled.explicit, { signals: ["Grooming", "Coercion"] }),
    ];
    const nodes = [tgNode({ signalTags: ["T1", "T2", "Coercion", "T3", "T4", "T5", "T6"] })];
    const review = buildRiskReview(caseWith({ stream, nodes }), "en");
    // Own signals of the first message, its text's label, the second message's label, …
    expect(review.groomingIndicators).toEqual(["Grooming", "Age probing", "Isolation language", "Coercion", "Explicit content request", "T1", "T2", "T3"]);
  });

  it("leave out off-platform migration in any case, but a migration-only message is still a finding", () => {
    const stream = [message(labelled.migration)];
    const nodes = [tgNode({ signalTags: ["OFF-PLATFORM MIGRATION", "", "Age probing"] })];
    const session = caseWith({ stream, nodes });
    const review = buildRiskReview(session, "en");
    expect(review.groomingIndicators).toEqual(["Age probing"]);
    expect(review.escalationTimeline).toHaveLength(1);
    const findings = buildBrief(session, "en").sections[1].items;
    expect(findings).toEqual([`Harbour chat · Rafa: “${labelled.migration}” (Off-platform migration)`]);
  });

  it.each([
    ["a sign-in notice", "Login code: 12345. Do not give this code to anyone", ["Age probing"]],
    ["an empty text", "   ", ["Age probing"]],
  ])("never come from %s, whatever its signals", (_name, text, signals) => {
    const review = buildRiskReview(caseWith({ stream: [message(text, { signals })] }), "en");
    expect([review.groomingIndicators, review.score]).toEqual([[], 28]);
  });
});

// ---- sign-in notices ----------------------------------------------------------------------------

describe("sign-in code notices", () => {
  it.each([
    ["Your login code: 55123", true],
    ["WEB LOGIN CODE 1234", true],
    ["Do not give this code to anyone, even if they say they are from Telegram!", true],
    ["Log in at my.telegram.org to manage apps", true],
    ["myXtelegramXorg is not the portal", false],
    ["Enable Two-Step Verification now", true],
    ["Your Telegram code is 44512", true],
    ["This code can be used to log in to your account", true],
    ["Dear Ana, we received a request to reset", true],
    ["Dear\nAna, we received a request", false],
    ["", true],
    ["  \n ", true],
    ["how old are you", false],
  ])("%j → %s", (text, expected) => {
    expect(isSignInCodeText(text)).toBe(expected);
  });
});

// ---- parties and channels ----------------------------------------------------------------------

describe("parties and channels", () => {
  it("parties: the sender, else the label; short, R* and notice names dropped; distinct", () => {
    const nodes = [
      tgNode({ senderName: "  Marco  ", label: "ignored" }),
      tgNode({ senderName: "", label: "Bea" }),
      tgNode({ senderName: "R*" }),
      tgNode({ senderName: "r*" }),
      tgNode({ senderName: "X" }),
      tgNode({ senderName: "Telegram code sender" }),
      tgNode({ senderName: "Marco" }),
      tgNode({ senderName: null, label: null }),
      ...["P3", "P4", "P5", "P6", "P7"].map((name) => tgNode({ senderName: name })),
    ];
    const brief = buildBrief(caseWith({ nodes }), "en");
    expect(brief.linkedAccounts).toEqual(["Marco", "Bea", "P3", "P4", "P5", "P6", "P7"]);
    expect(brief.sections[2].items).toEqual(["Marco", "Bea", "P3", "P4", "P5", "P6"].map((p) => `Observed actor: ${p}`));
  });

  it("channels: monitored chats, then node chats; trimmed, distinct, no empty or null titles", () => {
    const nodes = [tgNode({ chatTitle: " Beta " }), tgNode({ chatTitle: "NULL" }), tgNode({ chatTitle: "Gamma" })];
    const brief = buildBrief(caseWith({ chats: [" Alpha", "null", "", "Beta"], nodes }), "en");
    expect(brief.sections[0].items[1]).toBe("Channels under monitoring: Alpha, Beta, Gamma");
  });

  it("no channels: the pending item, and the summaries drop their channel pieces", () => {
    const quiet = buildBrief(caseWith(), "en");
    expect(quiet.sections[0].items).toEqual([
      "Subject case: Harbour watch",
      "Channels under monitoring: pending analyst configuration",
      "Mapped signals on review graph: 0",
    ]);
    expect(quiet.executiveSummary).toBe(
      "This memorandum documents the opening review scope for “Harbour watch”. Monitoring is active; substantive findings suitable for external sharing are not yet confirmed.",
    );
    expect(quiet.sections[1].items[0]).toMatch(/^No substantive flagged communications/);
    expect(quiet.sections[2].items).toEqual(["No verified actors have been designated for external disclosure yet."]);
    expect(quiet.keywords).toEqual([]);
  });

  it.each([
    [
      "indicators",
      [message(labelled.age)],
      "This memorandum summarizes human-reviewed digital protection findings for “Harbour watch”. Analysts identified 1 concern category across 1 flagged communication in monitored channels including Alpha and Beta. Findings are preliminary and intended for institutional review only.",
    ],
    [
      "flagged messages only",
      [message(labelled.migration)],
      "This memorandum summarizes monitoring activity for “Harbour watch”. 1 communication has been flagged for analyst review across 3 monitored channels. No formal escalation is implied without human verification.",
    ],
  ])("executive summary with %s names the channels", (_name, stream, summary) => {
    const brief = buildBrief(caseWith({ stream, chats: ["Alpha", "Beta", "Harbour chat"] }), "en");
    expect(brief.executiveSummary).toBe(summary);
  });
});

// ---- key findings and timeline ------------------------------------------------------------------

describe("findings and timeline", () => {
  it("findings: the first four, collapsed and cut to 140, up to three signals, fallbacks for chat and sender", () => {
    const long = `${"word ".repeat(40)}how old are you`;
    const stream = [
      message(`  hi\n\n ${labelled.age}  `, { chatTitle: " ", senderName: null, signals: ["A", "B"] }),
      message(long),
      message(labelled.isolation),
      message(labelled.explicit),
      message(labelled.destruction),
    ];
    const [first, second, ...rest] = buildBrief(caseWith({ stream }), "en").sections[1].items;
    expect(first).toBe("Monitored channel · Unknown sender: “hi how old are you?” (A, B, Age probing)");
    // The signals come from the whole text, not the cut one.
    expect(second).toBe(`Harbour chat · Rafa: “${long.slice(0, 140)}” (Age probing)`);
    expect(rest).toHaveLength(2);
  });

  it("a cut never splits an emoji", () => {
    const text = `${"a".repeat(139)}🙂 how old are you`;
    const [finding] = buildBrief(caseWith({ stream: [message(text)] }), "en").sections[1].items;
    expect(finding).toContain(`“${"a".repeat(139)}”`);
  });

  it("timeline: the newest five, newest first, with the time unchanged and the chat or Telegram", () => {
    const stream = Array.from({ length: 7 }, (_, i) =>
      message(`${labelled.age} #${i}`, { chatTitle: i === 0 ? "" : "Room", observedAt: `t${i}` }),
    );
    const review = buildRiskReview(caseWith({ stream }), "en");
    expect(review.escalationTimeline.map((e) => [e.time, e.label, e.detail])).toEqual(
      [0, 1, 2, 3, 4].map((i) => [`t${i}`, i === 0 ? "Telegram" : "Room", `${labelled.age} #${i}`]),
    );
  });
});

// ---- case id -----------------------------------------------------------------------------------

describe("caseId", () => {
  it.each([
    ["Operação São/Paulo #3", "Opera-o-S-o-Paulo-3"],
    ["keep_these.chars-ok", "keep_these.chars-ok"],
    ["a  \t b", "a-b"],
    ["🙂🙂 x", "-x"],
    ["/#/", "-"],
    ["A".repeat(30) + "1".repeat(30), "A".repeat(30) + "1".repeat(18)],
  ])("%j → %j", (subject, id) => {
    expect(briefCaseId(subject)).toBe(id);
  });

  it("uses the case name, else the title, else 'case'", () => {
    expect(buildBrief(caseWith({ caseName: "  Named  ", title: "Titled" }), "en").caseId).toBe("Named");
    expect(buildBrief(caseWith({ caseName: " ", title: "Titled" }), "en").caseId).toBe("Titled");
    expect(buildBrief(caseWith({ caseName: "", title: "" }), "en").caseId).toBe("case");
  });
});

// ---- language and dates ------------------------------------------------------------------------

describe("Portuguese and dates", () => {
  const moment = "2026-12-14T02:30:00.000Z";

  it.each([
    ["en", "UTC", "December 14, 2026"],
    ["pt", "UTC", "14 de dezembro de 2026"],
    // Late evening of the 13th in São Paulo.
    ["en", "America/Sao_Paulo", "December 13, 2026"],
    ["pt", "America/Sao_Paulo", "13 de dezembro de 2026"],
    ["fr", "UTC", "December 14, 2026"],
  ])("%s in %s", (language, zone, text) => {
    expect(formatBriefDate(moment, language, zone)).toBe(text);
  });

  type Texts = ReturnType<typeof briefTexts>;
  it.each<["en" | "pt", (t: Texts) => string, string]>([
    ["en", (t) => t.summaryIndicators(2, 1, 3), "Analyst review recommended. 2 indicator types observed across 1 substantive message and 3 mapped signals."],
    ["en", (t) => t.summaryFlagged(1), "Analyst review recommended. 1 substantive monitored message requires human assessment before any external action."],
    ["en", (t) => t.executiveIndicators("S", 2, 2, "{count}", 1),
      "This memorandum summarizes human-reviewed digital protection findings for “S”. Analysts identified 2 concern categories across 2 flagged communications in the monitored channel {count}. Findings are preliminary and intended for institutional review only."],
    ["en", (t) => t.executiveQuiet("S", 1),
      "This memorandum documents the opening review scope for “S”. Monitoring is active across 1 channel; substantive findings suitable for external sharing are not yet confirmed."],
    ["pt", (t) => t.summaryIndicators(2, 3, 1), "Revisão analítica recomendada. 2 tipos de indicador observados em 3 mensagens substantivas e 1 sinal mapeado."],
    ["pt", (t) => t.summaryFlagged(2), "Revisão analítica recomendada. 2 mensagens monitoradas substantivas requerem avaliação humana antes de qualquer ação externa."],
    ["pt", (t) => t.executiveIndicators("S", 2, 3, "Alpha e Beta", 2),
      "Este memorando resume achados de proteção digital revisados por analistas para “S”. Foram identificadas 2 categorias de preocupação em 3 comunicações sinalizadas em canais monitorados incluindo Alpha e Beta. Os achados são preliminares e destinados apenas à revisão institucional."],
    ["pt", (t) => t.executiveFlagged("S", 2, 1),
      "Este memorando resume a atividade de monitoramento de “S”. 2 comunicações foram sinalizadas para revisão analítica em 1 canal monitorado. Nenhuma escalada formal é implícita sem verificação humana."],
  ])("%s memorandum counts read in the right number: %s", (language, text, expected) => {
    expect(text(briefTexts(language))).toBe(expected);
  });

  it("builds every text in Portuguese for pt", () => {
    const session = caseWith({ caseName: "Caso Porto", stream: [message(labelled.age, { chatTitle: "", senderName: "" })], nodes: [tgNode({ senderName: "Lia" })] });
    const brief = buildBrief(session, "pt", new Date(moment));
    const review = buildRiskReview(session, "pt");
    expect(brief.title).toBe("Memorando de investigação · Caso Porto");
    expect(brief.reference).toBe(`Caso Porto · ${formatBriefDate(moment, "pt")}`);
    expect(brief.generatedAt).toBe(moment);
    expect(brief.executiveSummary).toBe(
      "Este memorando resume achados de proteção digital revisados por analistas para “Caso Porto”. Foi identificada 1 categoria de preocupação em 1 comunicação sinalizada. Os achados são preliminares e destinados apenas à revisão institucional.",
    );
    expect(brief.sections.map((s) => s.title)).toEqual(["Escopo da revisão", "Principais achados", "Partes de interesse", "Ações recomendadas"]);
    expect(brief.sections[0].items).toEqual(["Caso: Caso Porto", "Canais monitorados: pendente configuração analítica", "Sinais mapeados no grafo de revisão: 1"]);
    expect(brief.sections[1].items).toEqual([`Canal monitorado · Remetente desconhecido: “${labelled.age}” (Age probing)`]);
    expect(brief.sections[2].items).toEqual(["Ator observado: Lia"]);
    expect(brief.reviewerNotes).toMatch(/^Preparado para revisão institucional/);
    expect(review.languagesDetected).toEqual(["pt-BR"]);
    expect(review.summary).toBe("Revisão analítica recomendada. 1 tipo de indicador observado em 1 mensagem substantiva e 1 sinal mapeado.");
  });
});

// ---- odd stored data -----------------------------------------------------------------------------

describe("odd stored cases", () => {
  it("read fields of the wrong kind as empty instead of failing", () => {
    const base = newInvestigationSession("Odd");
    const odd = {
      ...base,
      caseName: 42,
      title: null,
      nodes: [null, { type: "telegram" }, { type: "telegram", data: { senderName: 7, signalTags: "x", chatTitle: {} } }],
      monitorStreams: { telegram: [null, 5, { text: 9, signals: "Age probing" }, { text: labelled.age, signals: [3, null] }] },
      telegram: { monitoredChats: "none" },
    } as unknown as InvestigationSession;
    const brief = buildBrief(odd, "en");
    const review = buildRiskReview(odd, "en");
    expect(brief.caseId).toBe("case");
    expect(brief.sections[0].items[2]).toBe("Mapped signals on review graph: 2");
    expect(review.groomingIndicators).toEqual(["Age probing"]);
    expect(review.escalationTimeline).toEqual([{ time: "", label: "Telegram", detail: labelled.age }]);
  });
});
