// The SQLite engine for PureRef 2 boards, loaded at most once per page (or worker) and loaded again
// on the next import when an earlier load failed.
import type { SqlJsStatic } from "sql.js";

type Loader = () => Promise<SqlJsStatic>;

let loader: Loader | null = null;
let loading: Promise<SqlJsStatic> | null = null;

export function setSqlEngineLoader(next: Loader): void {
  loader = next;
  loading = null;
}

export function loadSqlEngine(): Promise<SqlJsStatic> {
  if (!loader) return Promise.reject(new Error("no SQLite engine loader is set"));
  if (!loading) {
    loading = loader().catch((e) => {
      loading = null;
      throw e;
    });
  }
  return loading;
}
