// The agent desk's store operations: scan, correlate, chat, and the review of the graph changes the
// agent proposes. Every write after a wait goes to the case the operation started on, by id; a
// case deleted meanwhile receives nothing and the operation does not report success.
import { countText, translate, type Language, type TextKey, type TranslateParams } from "../i18n";
import {
  applyGraphStyle,
  boundText,
  isTelegramNode,
  newId,
  nowIso,
  TEXT_LIMITS,
  type AgentPresence,
  type ChatMessage,
  type InvestigationSession,
} from "../session";
import { fail, getActiveSession, ok, type StoreGet, type StoreSet } from "../store/helpers";
import { logCommand, appendAudit } from "../store/caseLog";
import { isDeskCommand } from "../store/commands";
import type { CommandResult } from "../store/types";
import { presenceActions, type PresenceActions } from "./presences";
import { failureText } from "../native/bridge";
import type { HermesChatContext } from "../native/commands";
import { hermesCorrelate, hermesScan, hermesSessionChat } from "./client";
import { applyCanvasActions, buildPendingCanvasOps, changeKindNames, unreviewableOps } from "./canvasActions";
import { correlateLocally, mergeCorrelateResult, mergeScanResult, prependHits } from "./merge";
import { isRecord, textOrNumberOf } from "../native/untrusted";
import { readAgentEdge, readAgentNode, refuseOversized } from "./records";
import { stageScripts, type StagePublish } from "./stages";

/** The agent desk's slice of the store: operations, pending canvas operations, presences and node tasks. */
interface AgentActions extends PresenceActions {
  runScan(): Promise<CommandResult>;
  runCorrelate(): Promise<CommandResult>;
  sendChatMessage(text: string): Promise<void>;
  applyAgentCanvasActions(block: unknown, applyNow?: boolean): void;
  acceptCanvasOp(opId: string): void;
  rejectCanvasOp(opId: string): void;
  acceptAllPendingOps(): void;
}

// The store's type carries this slice; the desk installs it.
declare module "../store/types" {
  interface AppActions extends AgentActions {}
}

/** One wording in both languages. */
const NO_CASE = "Create a session first.";

function chatMessage(role: ChatMessage["role"], content: string): ChatMessage {
  return { id: newId(), role, content, timestamp: nowIso() };
}

/** A command's failure arrives as a plain string; anything else is an error the page raised. */
const isCommandFailure = (error: unknown): error is string => typeof error === "string";

const actionsOf = (block: unknown): unknown[] => (isRecord(block) && Array.isArray(block.actions) ? block.actions : []);

/** The chat context the agent is told about with each message, from the case as it stands. */
function chatContext(session: InvestigationSession): HermesChatContext {
  return {
    investigationSessionId: session.id,
    caseName: textOrNumberOf(session.caseName) ?? "",
    scanTarget: textOrNumberOf(session.scanTarget) ?? "",
    selectedNodeId: session.selectedNodeId ?? null,
    nodeCount: session.nodes.length,
    edgeCount: session.edges.length,
    watchlist: [...session.watchlist],
    recentStreamCount: session.monitorStreams?.telegram?.length ?? 0,
  };
}

/** A stage that ended in failure: it says why in full and offers nothing to accept. */
function failedStage(presence: AgentPresence, stage: string, detail: string): AgentPresence {
  const { recommendations: _advice, ...rest } = presence;
  return { ...rest, status: "failed", stage, detail };
}

/** A stage publisher that remembers the last stage it published, so a failure can end that stage. */
function tracking(publish: StagePublish): { publish: StagePublish; last: () => string | null } {
  let last: string | null = null;
  return {
    publish: (stage) => {
      last = typeof stage === "string" ? stage : stage.id;
      publish(stage);
    },
    last: () => last,
  };
}

/** The reply text with a note on the proposed graph changes: which wait for review, which were not applied. */
function withActionNote(language: Language, message: string, actions: unknown[], queued: number): string {
  const notes: string[] = [];
  if (queued > 0) notes.push(translate(language, "chat.actionsQueued", { count: String(queued) }));
  const skipped = changeKindNames(language, unreviewableOps(actions));
  if (skipped.length > 0) notes.push(translate(language, "chat.actionsNotApplied", { ops: skipped.join(", ") }));
  return notes.length === 0 ? message : [message, notes.join(" ")].filter((t) => t !== "").join("\n\n");
}

/**
 * The scan of a case without a target but with monitored chats: it reads those chats instead of
 * asking the agent. The desk hands it in, since the chats belong to another feature.
 */
type MonitoredChatsScan = () => Promise<CommandResult>;

export function agentActions(set: StoreSet, get: StoreGet, scanMonitoredChats: MonitoredChatsScan): AgentActions {
  const exists = (id: string) => Object.prototype.hasOwnProperty.call(get().sessions, id);
  const write = (id: string, change: (s: InvestigationSession) => InvestigationSession) => get().updateSessionById(id, change);

  /** Writes the text into the case's command log and answers with it as a failure. */
  const loggedFailure = (id: string, text: string) => {
    write(id, (s) => logCommand(s, text));
    return fail(text);
  };

  /**
   * A scan or correlation that failed: its last stage, when the case still holds it, ends as
   * failed with the failure text; the text goes to the command log when asked.
   */
  const failedRun = (id: string, stage: { id: string | null; title: string; language: Language }, text: string, logged: boolean) => {
    const holdsStage = (s: InvestigationSession) => s.agentPresences.some((p) => p.id === stage.id);
    if (!exists(id) || (!logged && !holdsStage(get().sessions[id]))) return fail(text);
    const detail = boundText(text, TEXT_LIMITS.error, stage.language);
    write(id, (s) => {
      const next = logged ? logCommand(s, text) : s;
      if (!holdsStage(next)) return next;
      return { ...next, agentPresences: next.agentPresences.map((p) => (p.id === stage.id ? failedStage(p, stage.title, detail) : p)) };
    });
    return fail(text);
  };

  /** A scan stage replaces every presence still at work; a bare id only becomes active again. */
  const publishScanStage =
    (id: string): StagePublish =>
    (stage) =>
      write(id, (s) =>
        typeof stage === "string"
          ? { ...s, activePresenceId: stage }
          : {
              ...s,
              agentPresences: [...s.agentPresences.filter((p) => p.status === "complete"), stage],
              activePresenceId: stage.id,
            },
      );

  /** A correlate stage replaces the presence with its id, or joins the list. */
  const publishCorrelateStage =
    (id: string): StagePublish =>
    (stage) =>
      write(id, (s) => {
        if (typeof stage === "string") return { ...s, activePresenceId: stage };
        const known = s.agentPresences.some((p) => p.id === stage.id);
        const agentPresences = known
          ? s.agentPresences.map((p) => (p.id === stage.id ? stage : p))
          : [...s.agentPresences, stage];
        return { ...s, agentPresences, activePresenceId: stage.id };
      });

  /** Runs an operation with the shared busy flag set; the first overlapping operation to end clears it. */
  async function busy<T>(work: () => Promise<T>): Promise<T> {
    set({ agentRunning: true });
    try {
      return await work();
    } finally {
      set({ agentRunning: false });
    }
  }

  function acceptOp(caseId: string, opId: string): void {
    write(caseId, (s) => {
      const op = s.pendingOps.find((o) => o.id === opId);
      if (!op) return s;
      let { nodes, edges } = s;
      const node = op.node === undefined ? null : readAgentNode(op.node, nodes.length);
      if (node && !nodes.some((n) => n.id === node.id)) nodes = [...nodes, node];
      const edge = op.edge === undefined ? null : readAgentEdge(op.edge);
      if (edge && !edges.some((e) => e.id === edge.id)) edges = [...edges, { ...edge, type: "signal" }];
      const pendingOps = s.pendingOps.map((o) => (o.id === opId ? { ...o, status: "accepted" as const } : o));
      return { ...s, nodes, edges, pendingOps };
    });
  }

  return {
    runScan: async () => {
      const session = getActiveSession(get());
      if (!session) return fail(NO_CASE);
      const { language, graphStyle } = get();
      const say = (key: TextKey, params?: TranslateParams) => translate(language, key, params);
      const id = session.id;
      const target = String(session.scanTarget ?? "").trim();
      if (target === "" && session.telegram.monitoredChats.length > 0) return scanMonitoredChats();
      if (target === "") return loggedFailure(id, say("commands.scanTargetRequired"));
      if (!get().hermesOnline) return fail(say("integrations.hermes.offline"));

      return busy(async () => {
        const stages = tracking(publishScanStage(id));
        await stageScripts().runScanStages(stages.publish, target);
        if (!exists(id)) return fail(NO_CASE);
        const failed = (text: string) => failedRun(id, { id: stages.last(), title: say("agent.scanFailed"), language }, text, true);
        const context = String(get().sessions[id].scanContext ?? "").trim();
        let reply: unknown;
        try {
          reply = await hermesScan({ handle: target, context, language });
        } catch (error) {
          const text = isCommandFailure(error) ? say("integrations.hermes.offline") : failureText(error);
          return exists(id) ? failed(text) : fail(NO_CASE);
        }
        if (!exists(id)) return fail(NO_CASE);
        const done = say("commands.scanComplete");
        let next: InvestigationSession;
        try {
          next = applyGraphStyle(mergeScanResult(get().sessions[id], reply, language), graphStyle);
        } catch (error) {
          return failed(failureText(error));
        }
        write(id, () => ({
          ...logCommand(next, done),
          agentPresences: next.agentPresences.map((p) => (p.status === "waiting_review" ? { ...p, status: "complete" } : p)),
          activePresenceId: null,
        }));
        return ok(done);
      });
    },

    runCorrelate: async () => {
      const session = getActiveSession(get());
      if (!session) return fail(NO_CASE);
      const { language, graphStyle } = get();
      const say = (key: TextKey, params?: TranslateParams) => translate(language, key, params);
      const id = session.id;
      if (session.nodes.length === 0) return loggedFailure(id, say("commands.scanFirst"));
      const selectedId = session.selectedNodeId;
      if (!selectedId) return loggedFailure(id, say("commands.selectNode"));
      const selected = session.nodes.find((n) => n.id === selectedId);

      if (selected && isTelegramNode(selected)) {
        set({ agentRunning: true });
        try {
          const { edges, hits } = correlateLocally(session, selectedId);
          if (edges.length === 0) return loggedFailure(id, say("commands.noCorrelations"));
          const text = say("commands.correlateCompleteTelegram", { count: String(edges.length) });
          write(id, (s) => {
            const audited = appendAudit(
              s,
              "graph.correlate",
              countText("en", { one: "Correlated {count} link from selected Telegram node", other: "Correlated {count} links from selected Telegram node" }, edges.length),
              { nodeId: selectedId, edges: String(edges.length) },
            );
            const known = new Set(s.edges.map((e) => e.id));
            const next = {
              ...audited,
              edges: [...s.edges, ...edges.filter((e) => !known.has(e.id))],
              intelHits: prependHits(hits, s.intelHits),
              correlated: true,
              activeTool: "correlate" as const,
            };
            return applyGraphStyle(logCommand(next, text), graphStyle);
          });
          return ok(text);
        } finally {
          set({ agentRunning: false });
        }
      }

      if (!session.scanLoaded) return loggedFailure(id, say("commands.scanFirst"));
      if (session.correlated) return loggedFailure(id, say("commands.alreadyCorrelated"));
      if (!get().hermesOnline) return fail(say("integrations.hermes.offline"));

      return busy(async () => {
        const label = textOrNumberOf(selected?.data?.label) || selectedId || "node";
        const stages = tracking(publishCorrelateStage(id));
        await stageScripts().runCorrelateStages(stages.publish, label, selectedId);
        if (!exists(id)) return fail(NO_CASE);
        // A failed correlation is not logged; its stage says what happened.
        const failed = (text: string) => failedRun(id, { id: stages.last(), title: say("agent.correlateFailed"), language }, text, false);
        let reply: unknown;
        try {
          reply = await hermesCorrelate(selectedId, language);
        } catch (error) {
          return failed(isCommandFailure(error) ? say("integrations.hermes.offline") : failureText(error));
        }
        if (!exists(id)) return fail(NO_CASE);
        let merged: InvestigationSession;
        try {
          merged = mergeCorrelateResult(get().sessions[id], reply, language);
        } catch (error) {
          return failed(failureText(error));
        }
        // The text counts the nodes the reply added, not those already on the graph.
        const added = merged.nodes.length - get().sessions[id].nodes.length;
        const done = say("commands.correlateComplete", { count: String(added) });
        write(id, () => {
          const next: InvestigationSession = {
            ...logCommand(merged, done),
            correlated: true,
            activeTool: "correlate",
            agentPresences: merged.agentPresences.map((p) =>
              Array.isArray(p.relatedNodeIds) && p.relatedNodeIds.includes(selectedId) ? { ...p, status: "complete" } : p,
            ),
            activePresenceId: null,
          };
          return applyGraphStyle(next, graphStyle);
        });
        return ok(done);
      });
    },

    sendChatMessage: async (text) => {
      const session = getActiveSession(get());
      if (!session) return;
      const id = session.id;
      const { language } = get();
      write(id, (s) => ({ ...s, chatMessages: [...s.chatMessages, chatMessage("user", text)] }));
      const answer = (content: string) =>
        write(id, (s) => ({ ...s, chatMessages: [...s.chatMessages, chatMessage("assistant", content)] }));
      // A failure text can carry a whole gateway error page: it is shown and kept only in part.
      const answerFailure = (error: unknown) => answer(boundText(failureText(error), TEXT_LIMITS.error, language));

      if (isDeskCommand(text.trim())) {
        answer((await get().executeCommand(text)).message);
        return;
      }

      const context = chatContext(get().sessions[id]);
      await busy(async () => {
        try {
          const reply: unknown = await hermesSessionChat({
            message: text,
            language,
            hermesSessionId: session.hermesSessionId ?? null,
            context,
          });
          const r = isRecord(reply) ? reply : {};
          const actions = actionsOf(r.canvasActions);
          // A reply proposing more changes than anyone could review is refused whole.
          refuseOversized(actions, "actions", language);
          const sessionId = textOrNumberOf(r.hermesSessionId);
          const agentSessionId = sessionId === undefined ? undefined : boundText(sessionId, TEXT_LIMITS.label, language);
          // Proposed graph changes wait for the analyst's review; none is applied unseen.
          const pending = buildPendingCanvasOps(actions, agentSessionId || "hermes", language);
          const message = boundText(textOrNumberOf(r.message) ?? "", TEXT_LIMITS.reply, language);
          const content = withActionNote(language, message, actions, pending.length);
          write(id, (s) => ({
            ...s,
            hermesSessionId: agentSessionId || s.hermesSessionId,
            pendingOps: pending.length > 0 ? [...s.pendingOps, ...pending] : s.pendingOps,
            chatMessages: [...s.chatMessages, chatMessage("assistant", content)],
          }));
        } catch (error) {
          answerFailure(error);
        }
      });
    },

    applyAgentCanvasActions: (block, applyNow = false) => {
      const actions = actionsOf(block);
      const { language } = get();
      try {
        refuseOversized(actions, "actions", language);
      } catch (error) {
        console.warn("[Lumivane]", failureText(error));
        return;
      }
      get().updateActiveSession((s) => {
        if (applyNow) {
          const lists = applyCanvasActions(actions, s, language);
          return { ...s, ...lists, scanLoaded: true };
        }
        const pending = buildPendingCanvasOps(actions, s.hermesSessionId ?? "hermes", language);
        return { ...s, pendingOps: [...s.pendingOps, ...pending] };
      });
    },

    acceptCanvasOp: (opId) => {
      const id = get().activeSessionId;
      if (id !== null) acceptOp(id, opId);
    },

    rejectCanvasOp: (opId) =>
      get().updateActiveSession((s) =>
        s.pendingOps.some((o) => o.id === opId)
          ? { ...s, pendingOps: s.pendingOps.map((o) => (o.id === opId ? { ...o, status: "rejected" as const } : o)) }
          : s,
      ),

    acceptAllPendingOps: () => {
      const session = getActiveSession(get());
      if (!session) return;
      for (const op of session.pendingOps) {
        if (op.status === "pending") acceptOp(session.id, op.id);
      }
    },

    ...presenceActions(set, get),
  };
}
