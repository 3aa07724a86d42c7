// The memorandum's and the risk review's own wording, in the two languages a brief can be built in.
// These texts are stored in the case with the brief, so they are not dictionary entries.
import { countText } from "../i18n";

/** A count in a language's number: the first form for one, the second for any other count. */
const inNumber = (language: "en" | "pt") => (count: number, one: string, other: string) =>
  countText(language, { one, other }, count);
const enCount = inNumber("en");
const ptCount = inNumber("pt");

interface BriefTexts {
  title: string;
  monitoredChannel: string;
  unknownSender: string;
  and: string;
  summaryIndicators(i: number, f: number, t: number): string;
  summaryFlagged(f: number): string;
  summaryQuiet: string;
  /** `channels` names at most two of the `channelCount` monitored channels. */
  executiveIndicators(s: string, i: number, f: number, channels: string | null, channelCount: number): string;
  executiveFlagged(s: string, f: number, channelCount: number | null): string;
  executiveQuiet(s: string, channelCount: number | null): string;
  reviewerNotes: string;
  scopeTitle: string;
  subjectCase: string;
  channelsUnderMonitoring: string;
  channelsPending: string;
  mappedSignals: string;
  findingsTitle: string;
  noFindings: string;
  partiesTitle: string;
  observedActor: string;
  noParties: string;
  actionsTitle: string;
  actions: string[];
}

const en: BriefTexts = {
  title: "Investigation memorandum · ",
  monitoredChannel: "Monitored channel",
  unknownSender: "Unknown sender",
  and: " and ",
  summaryIndicators: (i, f, t) =>
    `Analyst review recommended. ${enCount(i, "{count} indicator type", "{count} indicator types")} observed across ` +
    `${enCount(f, "{count} substantive message", "{count} substantive messages")} and ${enCount(t, "{count} mapped signal", "{count} mapped signals")}.`,
  summaryFlagged: (f) =>
    `Analyst review recommended. ${enCount(f, "{count} substantive monitored message requires", "{count} substantive monitored messages require")} human assessment before any external action.`,
  summaryQuiet: "Monitoring in progress. No substantive indicator samples are ready for external briefing yet.",
  executiveIndicators: (s, i, f, channels, channelCount) =>
    `This memorandum summarizes human-reviewed digital protection findings for “${s}”. Analysts identified ` +
    `${enCount(i, "{count} concern category", "{count} concern categories")} across ${enCount(f, "{count} flagged communication", "{count} flagged communications")}` +
    (channels === null ? "" : enCount(channelCount, " in the monitored channel ", " in monitored channels including ") + channels) +
    ". Findings are preliminary and intended for institutional review only.",
  executiveFlagged: (s, f, count) =>
    `This memorandum summarizes monitoring activity for “${s}”. ${enCount(f, "{count} communication has", "{count} communications have")} been flagged for analyst review` +
    (count === null ? "" : ` across ${enCount(count, "{count} monitored channel", "{count} monitored channels")}`) +
    ". No formal escalation is implied without human verification.",
  executiveQuiet: (s, count) =>
    `This memorandum documents the opening review scope for “${s}”. Monitoring is active` +
    (count === null ? "" : ` across ${enCount(count, "{count} channel", "{count} channels")}`) +
    "; substantive findings suitable for external sharing are not yet confirmed.",
  reviewerNotes:
    "Prepared for institutional review by trained analysts. This document does not constitute legal advice, automated enforcement, or permission to contact subjects. Verify all findings against primary sources before external distribution.",
  scopeTitle: "Scope of review",
  subjectCase: "Subject case: ",
  channelsUnderMonitoring: "Channels under monitoring: ",
  channelsPending: "Channels under monitoring: pending analyst configuration",
  mappedSignals: "Mapped signals on review graph: ",
  findingsTitle: "Key findings",
  noFindings:
    "No substantive flagged communications are available for external briefing at this time. Continue monitoring and map relevant messages to the review graph.",
  partiesTitle: "Parties of interest",
  observedActor: "Observed actor: ",
  noParties: "No verified actors have been designated for external disclosure yet.",
  actionsTitle: "Recommended actions",
  actions: [
    "Complete human review of flagged communications against primary sources.",
    "Document chain-of-custody for any evidence selected for referral.",
    "Coordinate escalation through institutional partners — do not contact subjects from this console.",
    "Update this memorandum after additional monitoring or graph correlation.",
  ],
};

const pt: BriefTexts = {
  title: "Memorando de investigação · ",
  monitoredChannel: "Canal monitorado",
  unknownSender: "Remetente desconhecido",
  and: " e ",
  summaryIndicators: (i, f, t) =>
    `Revisão analítica recomendada. ${ptCount(i, "{count} tipo de indicador observado", "{count} tipos de indicador observados")} em ` +
    `${ptCount(f, "{count} mensagem substantiva", "{count} mensagens substantivas")} e ${ptCount(t, "{count} sinal mapeado", "{count} sinais mapeados")}.`,
  summaryFlagged: (f) =>
    `Revisão analítica recomendada. ${ptCount(f, "{count} mensagem monitorada substantiva requer", "{count} mensagens monitoradas substantivas requerem")} avaliação humana antes de qualquer ação externa.`,
  summaryQuiet: "Monitoramento em andamento. Ainda não há amostras substantivas prontas para brief externo.",
  executiveIndicators: (s, i, f, channels, channelCount) =>
    `Este memorando resume achados de proteção digital revisados por analistas para “${s}”. ` +
    `${ptCount(i, "Foi identificada {count} categoria", "Foram identificadas {count} categorias")} de preocupação em ` +
    ptCount(f, "{count} comunicação sinalizada", "{count} comunicações sinalizadas") +
    (channels === null ? "" : ptCount(channelCount, " no canal monitorado ", " em canais monitorados incluindo ") + channels) +
    ". Os achados são preliminares e destinados apenas à revisão institucional.",
  executiveFlagged: (s, f, count) =>
    `Este memorando resume a atividade de monitoramento de “${s}”. ${ptCount(f, "{count} comunicação foi sinalizada", "{count} comunicações foram sinalizadas")} para revisão analítica` +
    (count === null ? "" : ` em ${ptCount(count, "{count} canal monitorado", "{count} canais monitorados")}`) +
    ". Nenhuma escalada formal é implícita sem verificação humana.",
  executiveQuiet: (s, count) =>
    `Este memorando documenta o escopo inicial de revisão de “${s}”. O monitoramento está ativo` +
    (count === null ? "" : ` em ${ptCount(count, "{count} canal", "{count} canais")}`) +
    "; achados substantivos prontos para compartilhamento externo ainda não foram confirmados.",
  reviewerNotes:
    "Preparado para revisão institucional por analistas qualificados. Este documento não constitui assessoria jurídica, aplicação automatizada ou autorização para contatar sujeitos. Verifique todos os achados nas fontes primárias antes da distribuição externa.",
  scopeTitle: "Escopo da revisão",
  subjectCase: "Caso: ",
  channelsUnderMonitoring: "Canais monitorados: ",
  channelsPending: "Canais monitorados: pendente configuração analítica",
  mappedSignals: "Sinais mapeados no grafo de revisão: ",
  findingsTitle: "Principais achados",
  noFindings:
    "Não há comunicações substantivas sinalizadas disponíveis para brief externo neste momento. Continue o monitoramento e mapeie mensagens relevantes no grafo de revisão.",
  partiesTitle: "Partes de interesse",
  observedActor: "Ator observado: ",
  noParties: "Nenhum ator verificado foi designado para divulgação externa ainda.",
  actionsTitle: "Ações recomendadas",
  actions: [
    "Concluir revisão humana das comunicações sinalizadas com fontes primárias.",
    "Documentar cadeia de custódia de evidências selecionadas para encaminhamento.",
    "Coordenar escalada via parceiros institucionais — não contatar sujeitos a partir deste console.",
    "Atualizar este memorando após monitoramento adicional ou correlação no grafo.",
  ],
};

/** Portuguese for "pt", English for every other language id. */
export function briefTexts(language: string): BriefTexts {
  return language === "pt" ? pt : en;
}
