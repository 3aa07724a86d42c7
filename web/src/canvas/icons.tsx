import type { CSSProperties } from "react";

function MaskIcon({ src, label, color, size = 16, className }: { src: string; label: string; color: string; size?: number; className?: string }) {
  const style: CSSProperties = {
    display: "inline-block",
    width: size,
    height: size,
    flexShrink: 0,
    backgroundColor: color,
    maskImage: `url(${src})`,
    maskSize: "contain",
    maskRepeat: "no-repeat",
    maskPosition: "center",
    WebkitMaskImage: `url(${src})`,
    WebkitMaskSize: "contain",
    WebkitMaskRepeat: "no-repeat",
    WebkitMaskPosition: "center",
  };
  return <span role="img" aria-label={label} className={className} style={style} />;
}

export function HermesIcon({ size, className }: { size?: number; className?: string }) {
  return <MaskIcon src="/brands/hermes-agent.svg" label="Hermes Agent" color="currentColor" size={size} className={className} />;
}

export function NvidiaIcon({ size, className }: { size?: number; className?: string }) {
  return <MaskIcon src="/brands/nvidia-color.svg" label="NVIDIA" color="var(--brand-nvidia)" size={size} className={className} />;
}

export function AgentIcon({ agent }: { agent: string }) {
  return agent === "nemotron" ? <NvidiaIcon size={13} /> : <HermesIcon size={13} />;
}
