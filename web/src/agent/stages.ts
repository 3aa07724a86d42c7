// Scripted agent stages: what the canvas shows while the scan and the correlation wait for the
// agent, and the whole run of a node task. Texts and delays are fixed; they are English in both
// languages, as the case keeps them. The scan's and the correlation's stages are reached through a
// small seam so that the operations' tests can run them without their delays.
import type { CanvasNode } from "../graph";
import { newId, nowIso, type AgentPresence } from "../session";
import { buildNodeDetailView, nodeTaskEffect, type NodeTaskId, type TaskEffect } from "../graph/nodeTasks";

/** Merges one stage into the case and makes it active; a bare id only makes that stage active again. */
export type StagePublish = (stage: AgentPresence | string) => void;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function runScanStages(publish: StagePublish, target: string): Promise<void> {
  const base = newId();
  const startedAt = nowIso();
  const stage = (
    index: number,
    agent: string,
    status: string,
    title: string,
    detail: string,
    recommendations?: string[],
  ): AgentPresence => ({
    id: `${base}-${index}`,
    agent,
    status,
    stage: title,
    detail,
    position: { x: 492, y: 180 },
    relatedNodeIds: ["account-main"],
    startedAt,
    ...(recommendations ? { recommendations } : {}),
  });
  const stages = [
    stage(0, "hermes", "thinking", "Routing scan request", `Hermes is parsing target ${target} and selecting lumivane-scan skill.`),
    stage(
      1,
      "nemotron",
      "acting",
      "Extracting signals",
      "Nemotron is classifying language patterns and grooming indicators from public surface data.",
      ["Expand watchlist to off-platform migration phrases", "Correlate linked accounts next"],
    ),
    stage(
      2,
      "hermes",
      "waiting_review",
      "Placing graph nodes",
      "Scan complete. Review proposed node placements before accepting branch expansion.",
      ["Accept all nodes", "Pin primary account", "Run correlate on selected node"],
    ),
  ];
  const delays = [600, 900, 900];
  for (let i = 0; i < stages.length; i++) {
    publish(stages[i]);
    await wait(delays[i]);
  }
  // A stage card closed during the last wait opens again.
  publish(stages[2].id);
}

export async function runCorrelateStages(publish: StagePublish, label: string, nodeId: string): Promise<void> {
  const presence: AgentPresence = {
    id: newId(),
    agent: "hermes",
    status: "acting",
    stage: "Correlating linked accounts",
    detail: `Tracing off-platform links from ${label}. Branch nodes will appear on accept.`,
    position: { x: 492, y: 180 },
    relatedNodeIds: [nodeId],
    startedAt: nowIso(),
    recommendations: ["Accept branch", "Add manual edge", "Dismiss if low confidence"],
  };
  publish(presence);
  await wait(800);
  publish({ ...presence, status: "waiting_review" });
}

interface StageScripts {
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

interface TaskStageText {
  stage: string;
  detail: string;
}

export interface NodeTaskOutcome extends TaskEffect {
  presences: AgentPresence[];
  activePresenceId: string;
}

export async function runNodeTask(
  taskId: NodeTaskId,
  node: CanvasNode,
  stages: readonly TaskStageText[],
  publish: StagePublish,
): Promise<NodeTaskOutcome> {
  const view = buildNodeDetailView(node);
  const base = newId();
  const presences: AgentPresence[] = [];
  const last = stages.length - 1;
  for (let k = 0; k < stages.length; k++) {
    const presence: AgentPresence = {
      id: `${base}-${k}`,
      agent: k === 1 && taskId === "cluster-language" ? "nemotron" : "hermes",
      status: k === last ? "waiting_review" : k === 0 ? "thinking" : "acting",
      stage: stages[k].stage,
      detail: stages[k].detail,
      position: { x: 0, y: 0 },
      relatedNodeIds: [node.id],
      startedAt: nowIso(),
      ...(k === last
        ? { recommendations: ["Accept findings on graph", "Assign follow-up monitor", "Dismiss if low confidence"] }
        : {}),
    };
    presences.push(presence);
    publish(presence);
    await wait(k === 0 ? 700 : 900);
  }
  return { ...nodeTaskEffect(taskId, node, view), presences, activePresenceId: presences[last]?.id ?? "" };
}
