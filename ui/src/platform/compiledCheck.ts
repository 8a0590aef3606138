// A closure-compiled check of a reply schema, for the common case that the reply is valid. The
// schema library's own fast path builds code with new Function, which the page's policy forbids,
// and its interpreted path costs more than the bridge round trip of a long board list in the
// webview. A reply the compiled check refuses (or a schema it does not cover) goes through the
// library itself, which gives the issue text; the compiled check only ever says "valid" where the
// library would.
import type { z } from "zod";

type Check = (v: unknown) => boolean;
interface Def {
  type: string;
  innerType?: z.ZodType;
  element?: z.ZodType;
  options?: z.ZodType[];
  shape?: Record<string, z.ZodType>;
  catchall?: z.ZodType;
  checks?: { _zod: { def: { check?: string; format?: string } } }[];
}

const cache = new WeakMap<z.ZodType, Check | null>();

function defOf(schema: z.ZodType): Def {
  return (schema as unknown as { def: Def }).def;
}

function compile(schema: z.ZodType): Check | null {
  if (cache.has(schema)) return cache.get(schema)!;
  const check = build(schema);
  cache.set(schema, check);
  return check;
}

function build(schema: z.ZodType): Check | null {
  const d = defOf(schema);
  const checks = d.checks ?? [];
  switch (d.type) {
    case "string":
      return checks.length === 0 ? (v) => typeof v === "string" : null;
    case "boolean":
      return (v) => typeof v === "boolean";
    case "null":
      return (v) => v === null;
    case "unknown":
    case "any":
      return () => true;
    case "number": {
      if (checks.length === 0) return (v) => typeof v === "number" && Number.isFinite(v);
      const only = checks.length === 1 ? checks[0]._zod.def : null;
      if (only?.check === "number_format" && only.format === "safeint") return (v) => Number.isSafeInteger(v);
      return null;
    }
    case "optional": {
      const inner = compile(d.innerType!);
      return inner && ((v) => v === undefined || inner(v));
    }
    case "nullable": {
      const inner = compile(d.innerType!);
      return inner && ((v) => v === null || inner(v));
    }
    case "array": {
      const item = checks.length === 0 ? compile(d.element!) : null;
      if (!item) return null;
      return (v) => {
        if (!Array.isArray(v)) return false;
        for (let i = 0; i < v.length; i++) if (!item(v[i])) return false;
        return true;
      };
    }
    case "union": {
      const options = (d.options ?? []).map(compile);
      if (options.some((o) => !o)) return null;
      return (v) => options.some((o) => o!(v));
    }
    case "object": {
      // Only objects that keep unknown keys: the library's output is then the input's own keys
      // and values, so handing on the input is the same.
      if (!d.catchall || defOf(d.catchall).type !== "unknown" || checks.length !== 0) return null;
      const entries = Object.entries(d.shape ?? {}).map(([k, s]) => [k, compile(s)] as const);
      if (entries.some(([, c]) => !c)) return null;
      const keys = entries.map(([k]) => k);
      const fns = entries.map(([, c]) => c!);
      return (v) => {
        if (v === null || typeof v !== "object" || Array.isArray(v)) return false;
        const o = v as Record<string, unknown>;
        for (let i = 0; i < keys.length; i++) if (!fns[i](o[keys[i]])) return false;
        return true;
      };
    }
    default:
      return null;
  }
}

// Whether the compiled check passes the value; false leaves the decision to the library.
export function fastAccept(schema: z.ZodType, value: unknown): boolean {
  const check = compile(schema);
  return !!check && check(value);
}
