// Readers for records of any shape: replies of the bridge and the agent, and what local storage
// holds. Each takes one field and answers it of its own kind or absent, so the caller picks its
// fallback and never runs an object's own `toString`.

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export const isFiniteNumber = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);

/** A text, or absent. */
export const textOf = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/** A text as it is, or a finite number written as text (ids and names may arrive as either), or absent. */
export function textOrNumberOf(value: unknown): string | undefined {
  if (typeof value === "string") return value;
  if (isFiniteNumber(value)) return String(value);
  return undefined;
}

/** A finite number, or absent. */
export const numberOf = (value: unknown): number | undefined => (isFiniteNumber(value) ? value : undefined);

/** A boolean, or absent. */
export const flagOf = (value: unknown): boolean | undefined => (typeof value === "boolean" ? value : undefined);

/** The texts of a list, other entries dropped; absent when the value is no list. */
export const textsOf = (value: unknown): string[] | undefined =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : undefined;
