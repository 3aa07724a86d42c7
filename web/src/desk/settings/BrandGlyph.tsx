// The agent's and NVIDIA's marks drawn as masks (in the text colour and NVIDIA's green), and
// Telegram's image.
const masks = {
  hermes: { url: "/brands/hermes-agent.svg", colour: "currentColor" },
  nvidia: { url: "/brands/nvidia-color.svg", colour: "var(--brand-nvidia)" },
} as const;

export function BrandGlyph({ brand, size = 15 }: { brand: "hermes" | "nvidia" | "telegram"; size?: number }) {
  if (brand === "telegram") {
    return <img src="/brands/telegram.png" alt="" width={size} height={size} draggable={false} style={{ width: size, height: size }} />;
  }
  const { url, colour } = masks[brand];
  const mask = `url(${url}) center / contain no-repeat`;
  return (
    <span
      aria-hidden
      style={{ display: "inline-block", flexShrink: 0, width: size, height: size, background: colour, WebkitMask: mask, mask }}
    />
  );
}
