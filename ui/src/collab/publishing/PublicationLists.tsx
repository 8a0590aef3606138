// The user's and the team's published boards, each row with its public address and "Unpublish".
import { useCallback, useEffect, useRef, useState } from "react";
import type { z } from "zod";
import { Button } from "../../frame/kit/Button";
import type { PublicationRowSchema } from "../../platform/schemas";
import { relativeTime } from "../../accounts/sync/relativeTime";
import { publicationClient, statusOf, type PublicationClient } from "./publicationClient";
import { toPublicationError } from "./publicationError";
import { isValidSlug, NO_LONGER_PUBLISHED, overQuotaText, publicAddress, usageLine, type Usage } from "./texts";

type Row = z.output<typeof PublicationRowSchema>;

export function usePublicationList(scope: "mine" | "team", teamId: string | null, isTeamAdmin: boolean, client: PublicationClient = publicationClient) {
  const [rows, setRows] = useState<Row[]>([]);
  const [usage, setUsage] = useState<Usage | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [isLoading, setLoading] = useState(false);
  const [hasLoaded, setHasLoaded] = useState(false);
  const generation = useRef(0);
  const allowed = scope === "mine" || (isTeamAdmin && !!teamId);

  const load = useCallback(async () => {
    if (!allowed) return;
    const mine = ++generation.current;
    setLoading(true);
    try {
      if (scope === "mine") {
        const list = await client.listMyPublications();
        if (mine !== generation.current) return;
        setRows(list);
      } else {
        const [list, u] = await Promise.all([client.listTeamPublications(teamId!), client.getTeamPublicationUsage(teamId!)]);
        if (mine !== generation.current) return;
        setRows(list);
        setUsage(u);
      }
      setError(null);
    } catch (e) {
      if (mine !== generation.current) return;
      setError(toPublicationError(e).message);
    } finally {
      if (mine === generation.current) {
        setLoading(false);
        setHasLoaded(true);
      }
    }
  }, [allowed, scope, teamId, client]);

  useEffect(() => {
    void load();
  }, [load]);

  const unpublish = async (boardId: string) => {
    setActionError(null);
    try {
      await client.unpublish(boardId);
    } catch (e) {
      setActionError(toPublicationError(e).message);
    } finally {
      await load();
    }
  };
  return { rows, usage, error, actionError, isLoading, hasLoaded, allowed, reload: load, unpublish };
}

interface ListProps {
  scope: "mine" | "team";
  teamId?: string | null;
  isTeamAdmin?: boolean;
  client?: PublicationClient;
}

const TEXTS = {
  mine: { title: "Your published boards", intro: "Boards you have given a permanent, public, read-only link.", empty: "You have not published any boards." },
  team: {
    title: "Team publications",
    intro: "Every board published against this team's quota, whoever published it.",
    empty: "Nobody on this team has published a board.",
  },
};

export function PublicationList({ scope, teamId = null, isTeamAdmin = false, client }: ListProps) {
  const l = usePublicationList(scope, teamId, isTeamAdmin, client);
  if (!l.allowed) return null;
  const t = TEXTS[scope];
  const over = l.usage ? overQuotaText(l.usage) : null;
  const line = l.usage ? usageLine(l.usage) : null;
  return (
    <section className="flex flex-col gap-2" aria-label={t.title} data-testid={`publications-${scope}`}>
      <h3 className="text-sm font-medium">{t.title}</h3>
      <p className="text-xs text-text-secondary">{t.intro}</p>
      {line && <p className="text-xs text-text-secondary">{line}</p>}
      {over && <p className="text-xs text-warning">{over}</p>}
      {l.error && (
        <p role="alert" className="text-sm text-error">
          {l.error}
        </p>
      )}
      {l.actionError && (
        <p role="alert" className="text-sm text-error">
          {l.actionError}
        </p>
      )}
      {l.isLoading && l.rows.length === 0 && <p className="text-sm text-text-secondary">Loading…</p>}
      {l.hasLoaded && !l.isLoading && !l.error && l.rows.length === 0 && <p className="text-sm text-text-secondary">{t.empty}</p>}
      {l.rows.length > 0 && (
        <ul className="flex flex-col gap-1">
          {l.rows.map((r) => {
            const status = statusOf(r.status);
            const parts = [r.boardName || "Untitled board"];
            if (r.teamName) parts.push(r.teamName);
            if (scope === "team" && r.publisherEmail) parts.push(`${r.publisherName || "Unknown"} (${r.publisherEmail})`);
            parts.push(`${status === "published" ? "updated" : status} ${relativeTime(r.updatedAt)}`);
            return (
              <li key={r.boardId} className="flex items-center gap-2 rounded-md border border-border-light p-2" data-testid="publication-row">
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm">{isValidSlug(r.slug) ? publicAddress(r.slug) : r.slug}</div>
                  <div className="truncate text-xs text-text-secondary">{parts.join(" \u00b7 ")}</div>
                </div>
                {status === "published" && (
                  <Button
                    size="sm"
                    onClick={() => {
                      if (window.confirm(`Unpublish ${r.boardName || "this board"}? ${NO_LONGER_PUBLISHED}`)) void l.unpublish(r.boardId);
                    }}
                  >
                    Unpublish
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
