// Texts that come from outside the desk (chat titles, senders, messages, agent labels and replies)
// may carry direction marks: a right-to-left override in a sender's name would otherwise reverse
// the time beside it, or turn "\u202Egnp.exe" into "exe.png". Each such text is shown isolated,
// so its marks act only inside it, and an override is shown as the embedding of the same
// direction: right-to-left script still reads right to left, but no letter is ever turned around.
// The stored text keeps every mark as it came.
import type { ReactNode } from "react";

const FSI = "\u2068";
const PDI = "\u2069";
const isIsolateOpener = (c: string) => c === "\u2066" || c === "\u2067" || c === "\u2068";

/**
 * The text as shown: overrides made embeddings, and its own isolates balanced: a closer that
 * matches no opener of the text is dropped (it would close the isolate around it), and an isolate
 * the text leaves open is closed at its end.
 */
export function tameDirectionMarks(text: string): string {
  text = text.replace(/[\u202D\u202E]/g, (c) => (c === "\u202D" ? "\u202A" : "\u202B"));
  if (!/[\u2066-\u2069]/.test(text)) return text;
  let open = 0;
  let out = "";
  for (const c of text) {
    if (isIsolateOpener(c)) open += 1;
    else if (c === PDI) {
      if (open === 0) continue;
      open -= 1;
    }
    out += c;
  }
  return out + PDI.repeat(open);
}

/** A text from outside for a plain string (a title or label attribute, a joined line): wrapped in FSI…PDI. */
export function isolate(text: string): string {
  return FSI + tameDirectionMarks(text) + PDI;
}

/**
 * A text from outside in the page, in an isolated element of its own (direction from its first
 * strong character): a `bdi` unless another tag is asked for, so that a card's line needs no
 * extra box. With `title`, the whole text is also its hover title.
 */
export function OutsideText({
  text,
  as: Tag = "bdi",
  className,
  title,
}: {
  text: unknown;
  as?: "bdi" | "span" | "div" | "p";
  className?: string;
  title?: boolean;
}): ReactNode {
  const value = typeof text === "string" ? text : typeof text === "number" ? String(text) : "";
  return (
    <Tag
      className={className === undefined ? "outside-text" : `outside-text ${className}`}
      dir="auto"
      title={title ? isolate(value) : undefined}
    >
      {tameDirectionMarks(value)}
    </Tag>
  );
}
