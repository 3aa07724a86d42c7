/** The artifacts tab: the audit trail and the brief of the open case. */
export function ArtifactsView() {
  return null;
}
