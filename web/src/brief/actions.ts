// The review brief's slice of the store: building the brief and risk review of a case and showing
// the preview.
import { appendAudit } from "../store/caseLog";
import type { StoreGet, StoreSet } from "../store/helpers";
import { buildReviewArtifacts } from "./builders";
import { measureSince } from "./timing";

interface BriefActions {
  /** Builds the brief of the open case and shows the preview. */
  openBrief(): void;
  /**
   * Builds the brief of the given case, as it stands now. The preview opens only while that case
   * is the open one: a command that waited (a scan first) and finds another case open has still
   * written the brief into its own case.
   */
  openBriefFor(sessionId: string): void;
  closeBrief(): void;
}

// The store's type carries this slice; the desk installs it.
declare module "../store/types" {
  interface AppActions extends BriefActions {}
}

export function briefActions(set: StoreSet, get: StoreGet): BriefActions {
  function openBriefFor(sessionId: string): void {
    const { sessions, language } = get();
    if (!Object.prototype.hasOwnProperty.call(sessions, sessionId)) return;
    const started = performance.now();
    const { brief, riskReview } = buildReviewArtifacts(sessions[sessionId], language);
    measureSince("lumivane:brief-build", started);
    get().updateSessionById(sessionId, (s) =>
      appendAudit(
        { ...s, activeTool: "brief", briefData: brief, riskReview },
        "brief.generated",
        `Institutional review brief generated for ${typeof s.title === "string" ? s.title : ""}`,
      ),
    );
    if (get().activeSessionId === sessionId) set({ briefModalOpen: true });
  }

  return {
    openBrief: () => {
      const id = get().activeSessionId;
      if (id !== null) openBriefFor(id);
    },
    openBriefFor,
    closeBrief: () => set({ briefModalOpen: false }),
  };
}
