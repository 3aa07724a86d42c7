/** The settings dialog; mounted beside the workspace while signed in. */
export function SettingsDialog() {
  return null;
}
