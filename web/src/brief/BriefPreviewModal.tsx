/** The brief preview with its PDF export; mounted beside the workspace while signed in. */
export function BriefPreviewModal() {
  return null;
}
