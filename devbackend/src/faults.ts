// Fault rules: a matcher and one action. Rules are tried in the order they were added; a rule
// applies from its nth match on, `count` times, and is removed when spent.
import { randomUUID } from "node:crypto";
import type { Headers } from "./reply.ts";

export interface Matcher {
  method?: string;
  path?: string; // prefix of the path (without the query)
  pathPattern?: string; // a regular expression over path and query
  bodyContains?: string;
  user?: string; // the bearer's subject
  host?: string; // "api" (default: any) or "objects"
  nth?: number; // the first match that applies (1 = the first)
  count?: number; // how many matches it applies to (default 1; 0 = unlimited)
}

export type Action =
  | { type: "reply"; status: number; headers?: Headers; body?: string; bodyBase64?: string }
  | { type: "delay"; ms: number }
  | { type: "hold" }
  | { type: "drop" }
  | { type: "dropAfterCommit" }
  | { type: "closeAfterHeaders" }
  | { type: "truncateAt"; bytes: number }
  | { type: "trickle"; bytesPerSecond: number }
  | { type: "huge"; bytes: number; contentLength?: boolean; json?: boolean; contentType?: string; status?: number }
  | { type: "contentType"; value: string | null }
  | { type: "omitContentRange" }
  | { type: "pageCap"; rows: number }
  | { type: "badJson" }
  | { type: "duplicateKey" };

const actionTypes = new Set([
  "reply", "delay", "hold", "drop", "dropAfterCommit", "closeAfterHeaders", "truncateAt", "trickle",
  "huge", "contentType", "omitContentRange", "pageCap", "badJson", "duplicateKey",
]);

export interface Rule {
  id: string;
  match: Matcher;
  action: Action;
  seen: number;
  applied: number;
  pattern: RegExp | null;
}

export interface RequestFacts {
  method: string;
  path: string;
  pathAndQuery: string;
  body: Buffer;
  user: string | null;
  host: "api" | "objects";
}

export interface Hold {
  id: string;
  ruleId: string;
  method: string;
  path: string;
  since: number;
  release: () => void;
}

export class FaultSet {
  rules: Rule[] = [];
  holds = new Map<string, Hold>();

  add(match: Matcher, action: Action): Rule {
    if (!action || !actionTypes.has(action.type)) throw new Error("unknown fault action");
    const rule: Rule = {
      id: randomUUID(),
      match: { ...match },
      action,
      seen: 0,
      applied: 0,
      pattern: match.pathPattern ? new RegExp(match.pathPattern) : null,
    };
    this.rules.push(rule);
    return rule;
  }

  clear(): void {
    this.rules = [];
  }

  remove(id: string): boolean {
    const n = this.rules.length;
    this.rules = this.rules.filter((r) => r.id !== id);
    return this.rules.length !== n;
  }

  // The first rule that applies to this request, consumed by one.
  take(f: RequestFacts): Rule | null {
    for (const r of this.rules) {
      const m = r.match;
      if (m.method && m.method.toUpperCase() !== f.method) continue;
      if (m.path && !f.path.startsWith(m.path)) continue;
      if (r.pattern && !r.pattern.test(f.pathAndQuery)) continue;
      if (m.bodyContains && !f.body.includes(m.bodyContains)) continue;
      if (m.user && m.user !== f.user) continue;
      if (m.host && m.host !== f.host) continue;
      r.seen++;
      if (r.seen < (m.nth ?? 1)) continue;
      r.applied++;
      const count = m.count ?? 1;
      if (count > 0 && r.applied >= count) this.remove(r.id);
      return r;
    }
    return null;
  }

  // Parks a request until released or the ceiling passes.
  hold(rule: Rule, method: string, path: string, ceilingMs: number): Promise<void> {
    return new Promise((resolve) => {
      const id = randomUUID();
      const timer = setTimeout(() => done(), ceilingMs);
      const done = () => {
        clearTimeout(timer);
        this.holds.delete(id);
        resolve();
      };
      this.holds.set(id, { id, ruleId: rule.id, method, path, since: Date.now(), release: done });
    });
  }

  // Releases the hold with this id, or every hold a rule made when given the rule's id.
  release(id: string): number {
    let n = 0;
    for (const h of [...this.holds.values()]) {
      if (h.id === id || h.ruleId === id) {
        h.release();
        n++;
      }
    }
    return n;
  }

  describe() {
    return this.rules.map((r) => ({ id: r.id, match: r.match, action: r.action, seen: r.seen, applied: r.applied }));
  }
}
