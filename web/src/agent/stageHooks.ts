// The scripted stages a scan or a correlation shows while it waits for the agent, reached through
// a small seam so that the operations' tests can run them without their delays.
import type { AgentPresence } from "../session";
import { runCorrelateStages, runScanStages } from "./stages";

/** Merges one stage into the case and makes it active; a bare id only makes that stage active again. */
export type StagePublish = (stage: AgentPresence | string) => void;

export interface StageScripts {
  runScanStages(publish: StagePublish, target: string): Promise<void>;
  runCorrelateStages(publish: StagePublish, nodeLabel: string, nodeId: string): Promise<void>;
}

const scriptedStages: StageScripts = { runScanStages, runCorrelateStages };

let scripts: StageScripts = scriptedStages;

/** Replaces the stage scripts (tests); null restores the scripted ones. */
export function registerStageScripts(next: StageScripts | null): void {
  scripts = next ?? scriptedStages;
}

export function stageScripts(): StageScripts {
  return scripts;
}
