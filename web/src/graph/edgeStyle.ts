// An edge's own style, as stored cases, imports and agent replies carry it, is read through an
// allow-list of what a line needs: its colour, width, dash pattern and opacity, each in a plain
// value shape. Anything else (a background, a mask, a cursor, an image-set, a CSS escape) could
// make the window fetch an address, so it never reaches the drawn line.

type EdgeStyleValue = string | number;
export type EdgeLineStyle = Record<string, EdgeStyleValue>;

const NUMBER = String.raw`(?:\d+(?:\.\d*)?|\.\d+)`;
const LENGTH = String.raw`${NUMBER}(?:px|%)?`;

const HEX_COLOUR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const NAMED_COLOUR = /^[a-z]{3,24}$/i; // "red", "transparent", "currentColor"
const THEME_COLOUR = /^var\(--[a-z0-9-]{1,64}\)$/i; // the app's own colours, "var(--color-accent)"
// Colour functions with numeric arguments only: no nested function, no quote, no escape.
const FUNCTION_COLOUR = /^(?:rgba?|hsla?)\(\s*[-+0-9.%\s,/]*(?:deg)?[-+0-9.%\s,/]*\)$/i;
const WIDTH = new RegExp(`^${LENGTH}$`);
const DASHES = new RegExp(`^(?:none|${LENGTH}(?:(?:\\s*,\\s*|\\s+)${LENGTH})*)$`);
const OPACITY = new RegExp(`^${NUMBER}%?$`);

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const nonNegative = (value: unknown): value is number => finite(value) && value >= 0;

function colour(value: unknown): EdgeStyleValue | undefined {
  if (typeof value !== "string" || value.length > 80) return undefined;
  const text = value.trim();
  return [HEX_COLOUR, NAMED_COLOUR, THEME_COLOUR, FUNCTION_COLOUR].some((shape) => shape.test(text)) ? text : undefined;
}

function width(value: unknown): EdgeStyleValue | undefined {
  if (nonNegative(value)) return value;
  return typeof value === "string" && WIDTH.test(value.trim()) ? value.trim() : undefined;
}

function dashes(value: unknown): EdgeStyleValue | undefined {
  if (nonNegative(value)) return value;
  if (typeof value !== "string" || value.length > 80) return undefined;
  return DASHES.test(value.trim()) ? value.trim() : undefined;
}

function opacity(value: unknown): EdgeStyleValue | undefined {
  if (nonNegative(value)) return value;
  return typeof value === "string" && OPACITY.test(value.trim()) ? value.trim() : undefined;
}

/** Each style key an edge may carry, with the reader of its value. */
const EDGE_STYLE_KEYS: Record<string, (value: unknown) => EdgeStyleValue | undefined> = {
  stroke: colour,
  strokeWidth: width,
  strokeDasharray: dashes,
  opacity,
  strokeOpacity: opacity,
};

/** One value of a known key in its allowed shape, else undefined. */
export function edgeStyleValue(key: string, value: unknown): EdgeStyleValue | undefined {
  if (!Object.prototype.hasOwnProperty.call(EDGE_STYLE_KEYS, key)) return undefined;
  return EDGE_STYLE_KEYS[key](value);
}

/** The known keys of a stored style whose values have their shape; undefined for a non-record. */
export function safeEdgeStyle(style: unknown): EdgeLineStyle | undefined {
  if (typeof style !== "object" || style === null || Array.isArray(style)) return undefined;
  const record = style as Record<string, unknown>;
  const out: EdgeLineStyle = {};
  for (const key of Object.keys(record)) {
    const value = edgeStyleValue(key, record[key]);
    if (value !== undefined) out[key] = value;
  }
  return out;
}
