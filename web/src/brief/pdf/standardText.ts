// The memorandum uses only the two standard PDF faces (Helvetica, Helvetica-Bold), which draw the
// Windows-1252 character set and nothing else. Chat texts, names and titles can hold any script or
// emoji; a character the faces cannot draw would be written as garbage codes, so each one is
// drawn as its unaccented Latin form when it has one, else as a stand-in. The document is always
// produced, whatever the text.

export const STAND_IN = "?";

// The characters of Windows-1252 outside Latin-1.
const cp1252Extras = new Set(
  [
    0x20ac, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017d,
    0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x017e,
    0x0178,
  ],
);

function isStandardFaceChar(codePoint: number): boolean {
  return (
    (codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff) || cp1252Extras.has(codePoint)
  );
}

const combiningMark = /\p{M}/u;
const emojiModifier = /\p{Emoji_Modifier}/u;

function replacement(char: string): string {
  const codePoint = char.codePointAt(0)!;
  // Line breaks and tabs lay out as blanks; other control characters draw nothing useful.
  if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0)) return " ";
  // Letters with marks the faces lack (ő, ș, ą, …) keep their base letter.
  const base = [...char.normalize("NFKD")].filter((c) => !combiningMark.test(c)).join("");
  if (base !== "" && [...base].every((c) => isStandardFaceChar(c.codePointAt(0)!))) return base;
  // Joiners and variation selectors belong to the character before them.
  if (combiningMark.test(char) || emojiModifier.test(char) || codePoint === 0x200d) return "";
  return STAND_IN;
}

/** The text with every character the standard faces cannot draw replaced. */
export function toStandardFaceText(value: unknown): string {
  if (typeof value !== "string") return "";
  let out = "";
  for (const char of value.normalize("NFC")) {
    out += isStandardFaceChar(char.codePointAt(0)!) ? char : replacement(char);
  }
  return out;
}
