/** The palette shortcut's key caps, as this platform writes them. */
export const PALETTE_SHORTCUT_KEYS: readonly string[] = ["Ctrl", "K"];

/** Key hints drawn as key caps. */
export function KeyCaps({ keys }: { keys: readonly string[] }) {
  return (
    <span className="lv-kbd-group">
      {keys.map((key) => (
        <kbd key={key} className="lv-kbd">
          {key}
        </kbd>
      ))}
    </span>
  );
}
