// Another process holding the secure store's database, as an `sqlite3` shell or a backup tool would.
import { spawn } from "node:child_process";
import path from "node:path";

/**
 * Holds the secure store's database write-locked from a process of the test's own, so that every
 * save fails as on a full disk ("database is locked" after the store's wait). `release()` lets go.
 */
export function lockStore(home) {
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10, isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.read()
db.execute("ROLLBACK")`;
  const child = spawn("python3", ["-c", script, path.join(home, ".lumivane", "workspace.db")], { stdio: ["pipe", "pipe", "inherit"] });
  const locked = new Promise((resolve, reject) => {
    child.stdout.once("data", () => resolve());
    child.once("exit", (code) => reject(new Error(`the lock holder ended (${code})`)));
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return { locked, release: async () => (child.stdin.end(), await exited) };
}

/**
 * Holds the database exclusively, reads included, as `sqlite3` with exclusive locking would: a
 * program starting meanwhile cannot read the workspace. Resolves once held; `release()` lets go.
 */
export async function holdStore(home) {
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA locking_mode=EXCLUSIVE")
db.execute("BEGIN EXCLUSIVE")
db.execute("SELECT count(*) FROM investigation_sessions").fetchall()
print("held", flush=True)
sys.stdin.readline()
db.execute("ROLLBACK")
db.close()`;
  const child = spawn("python3", ["-c", script, path.join(home, ".lumivane", "workspace.db")], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  await new Promise((resolve, reject) => {
    child.stdout.once("data", () => resolve());
    child.once("exit", (code) => reject(new Error(`the holder ended (${code})`)));
  });
  let released = null;
  return { release: () => (released ??= (child.stdin.end("\n"), exited)) };
}
