import "./changeRules";
/** The canvas tab: the investigation view's panels around the graph canvas. */
export function InvestigationView() {
  return <div className="signal-flow h-full" />;
}
