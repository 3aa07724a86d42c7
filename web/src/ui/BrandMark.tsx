/** The product mark, with corners of a fifth of its size (at least 4 px). */
export function BrandMark({ size }: { size: number }) {
  return (
    <img
      src="/brands/lumivane-app-icon.svg"
      alt="Lumivane"
      width={size}
      height={size}
      draggable={false}
      style={{ width: size, height: size, borderRadius: Math.max(4, Math.round(size * 0.2)), flexShrink: 0 }}
    />
  );
}

export function TelegramIcon({ size = 16, className }: { size?: number; className?: string }) {
  return (
    <img
      src="/brands/telegram.png"
      alt="Telegram"
      width={size}
      height={size}
      className={className}
      style={{ display: "inline-block", flexShrink: 0, objectFit: "contain", width: size, height: size }}
    />
  );
}
