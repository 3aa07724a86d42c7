import { getActiveSession, useAppStore } from "../store";
import { InvestigationGraph } from "./InvestigationGraph";
import { GraphEditBar, InvestigationHeader } from "./Header";
import { AgentStageCard, NodeDetailCard } from "./ModalCards";
import { AgentChatPanel, RiskCard } from "./SidePanels";
import { isRecord } from "../native/untrusted";

/** The canvas tab: the case header, the edit bar, the graph and the side column, and the two cards. */
export function InvestigationView() {
  const session = useAppStore(getActiveSession);
  const closeNodeCard = useAppStore((s) => s.closeNodeCard);
  const closedCard = useAppStore((s) => s.closedNodeCard);
  const setActivePresenceId = useAppStore((s) => s.setActivePresenceId);
  const dismissAgentPresence = useAppStore((s) => s.dismissAgentPresence);
  if (!session) return null;
  const selectedNode =
    session.selectedNodeId === null ? null : (session.nodes.find((n) => isRecord(n) && n.id === session.selectedNodeId) ?? null);
  const cardClosed = closedCard !== null && closedCard.caseId === session.id && closedCard.nodeId === session.selectedNodeId;
  const activePresence =
    session.activePresenceId === null
      ? null
      : ((Array.isArray(session.agentPresences) ? session.agentPresences : []).find((p) => p?.id === session.activePresenceId) ?? null);
  const review = isRecord(session.riskReview) ? session.riskReview : null;
  return (
    <div className="investigation-view">
      <InvestigationHeader />
      <GraphEditBar />
      <div className="investigation-body">
        <div className="investigation-graph">
          <InvestigationGraph />
        </div>
        <aside className="investigation-side">
          {review && <RiskCard review={review} />}
          <AgentChatPanel />
        </aside>
      </div>
      <NodeDetailCard node={cardClosed ? null : selectedNode} onClose={closeNodeCard} />
      <AgentStageCard
        presence={activePresence}
        onClose={() => setActivePresenceId(null)}
        onAccept={() => {
          const id = useAppStore.getState().sessions[session.id]?.activePresenceId;
          if (id) dismissAgentPresence(id);
          setActivePresenceId(null);
        }}
      />
    </div>
  );
}
