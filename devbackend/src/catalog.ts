// What the REST engine may name in SQL: the tables, columns, keys and functions of the tenant's
// public schema, read from the catalog. Nothing from a request becomes an identifier unless it
// is found here.
import type pg from "pg";

export interface Column {
  name: string;
  type: string; // format_type text, usable in a cast
}

export interface ForeignKey {
  cols: string[];
  refTable: string;
  refCols: string[];
}

export interface Table {
  name: string;
  columns: Map<string, Column>;
  order: string[];
  pk: string[];
  fks: ForeignKey[];
}

export interface FnArg {
  name: string;
  type: string;
  hasDefault: boolean;
}

export interface Fn {
  name: string;
  args: FnArg[];
  retset: boolean;
  composite: boolean; // returns a row (or a table)
  retType: string;
}

export interface Catalog {
  tables: Map<string, Table>;
  functions: Map<string, Fn[]>;
}

export function ident(name: string): string {
  return '"' + name.replace(/"/g, '""') + '"';
}

export function literal(text: string): string {
  return "'" + text.replace(/'/g, "''") + "'";
}

export async function loadCatalog(pool: pg.Pool): Promise<Catalog> {
  const tables = new Map<string, Table>();
  const cols = await pool.query<{ rel: string; col: string; type: string }>(`
    select c.relname as rel, a.attname as col, format_type(a.atttypid, a.atttypmod) as type
    from pg_attribute a join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace
    where n.nspname = 'public' and c.relkind in ('r', 'v', 'p') and a.attnum > 0 and not a.attisdropped
    order by c.relname, a.attnum`);
  for (const r of cols.rows) {
    let t = tables.get(r.rel);
    if (!t) tables.set(r.rel, (t = { name: r.rel, columns: new Map(), order: [], pk: [], fks: [] }));
    t.columns.set(r.col, { name: r.col, type: r.type });
    t.order.push(r.col);
  }
  const cons = await pool.query<{ rel: string; contype: string; cols: string[]; ref: string | null; refcols: string[] | null }>(`
    select c.relname as rel, k.contype,
      array(select a.attname from unnest(k.conkey) with ordinality u(n, i)
            join pg_attribute a on a.attrelid = k.conrelid and a.attnum = u.n order by u.i)::text[] as cols,
      r.relname as ref,
      case when k.contype = 'f' then array(select a.attname from unnest(k.confkey) with ordinality u(n, i)
            join pg_attribute a on a.attrelid = k.confrelid and a.attnum = u.n order by u.i)::text[] end as refcols
    from pg_constraint k join pg_class c on c.oid = k.conrelid join pg_namespace n on n.oid = c.relnamespace
    left join pg_class r on r.oid = k.confrelid
    where n.nspname = 'public' and k.contype in ('p', 'f')
    order by k.conname`);
  for (const r of cons.rows) {
    const t = tables.get(r.rel);
    if (!t) continue;
    if (r.contype === "p") t.pk = r.cols;
    else if (r.ref && tables.has(r.ref)) t.fks.push({ cols: r.cols, refTable: r.ref, refCols: r.refcols ?? [] });
  }
  const functions = new Map<string, Fn[]>();
  const fns = await pool.query<{
    name: string; argnames: string[] | null; argmodes: string[] | null; argtypes: string[];
    ndefaults: number; retset: boolean; typtype: string; rettype: string;
  }>(`
    select p.proname as name, p.proargnames as argnames, p.proargmodes::text[] as argmodes,
      array(select format_type(t, null) from unnest(p.proargtypes) t)::text[] as argtypes,
      p.pronargdefaults as ndefaults, p.proretset as retset, ty.typtype::text as typtype,
      format_type(p.prorettype, null) as rettype
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace join pg_type ty on ty.oid = p.prorettype
    where n.nspname = 'public' and p.prokind = 'f' and p.prorettype <> 'trigger'::regtype`);
  for (const f of fns.rows) {
    const inNames: string[] = [];
    (f.argnames ?? []).forEach((n, i) => {
      const mode = f.argmodes ? f.argmodes[i] : "i";
      if (mode === "i" || mode === "b" || mode === "v") inNames.push(n);
    });
    const args = f.argtypes.map((type, i) => ({
      name: inNames[i] ?? "",
      type,
      hasDefault: i >= f.argtypes.length - f.ndefaults,
    }));
    const fn: Fn = {
      name: f.name,
      args,
      retset: f.retset,
      composite: f.typtype === "c" || f.rettype === "record",
      retType: f.rettype,
    };
    const list = functions.get(f.name) ?? [];
    list.push(fn);
    functions.set(f.name, list);
  }
  return { tables, functions };
}
