// The secure store's failures are SQLite's own English texts (or the system's, for the files it
// makes). The causes an analyst can act on are read from those texts so that the desk can word them
// in the analyst's language; SQLite's texts for these result codes are fixed in the library and not
// translated, and a failure they do not match is shown as it came.

/** A cause of a store failure the desk words itself. */
export type StoreCause = "busy" | "locked" | "full" | "readOnly" | "damaged";

const CAUSES: ReadonlyArray<readonly [RegExp, StoreCause]> = [
  // SQLITE_BUSY: another connection (a backup, an sqlite3 shell) holds the database past the wait.
  [/^database is locked$/, "busy"],
  // SQLITE_LOCKED: a table or the schema is held within this program.
  [/^database (?:table|schema) is locked(?::|$)/, "locked"],
  // SQLITE_FULL; ENOSPC when the store creates or narrows its files.
  [/^database or disk is full$/, "full"],
  [/\(os error 28\)$/, "full"],
  // SQLITE_READONLY; EROFS.
  [/^attempt to write a readonly database$/, "readOnly"],
  [/\(os error 30\)$/, "readOnly"],
  // SQLITE_CORRUPT and SQLITE_NOTADB.
  [/^database disk image is malformed$/, "damaged"],
  [/^malformed database schema\b/, "damaged"],
  [/^file is not a database$/, "damaged"],
];

/** The cause `reason` names, or null for a failure the desk shows as it came. */
export function storeCause(reason: string): StoreCause | null {
  const text = reason.trim();
  for (const [pattern, cause] of CAUSES) if (pattern.test(text)) return cause;
  return null;
}
