// The publishing commands, the renditions step before a publish, and the publish state read into
// the screens' shape.
import { invoke } from "../../platform/bridge";
import { openUrl } from "../../platform/adapters/url";
import { DesktopClipboardAdapter } from "../../platform/adapters/clipboard";
import { createLogger } from "../../platform/logger";
import { isValidSlug, publicAddress, type Usage } from "./texts";

const log = createLogger("publishing");

export type PublicationStatus = "published" | "suspended" | "unpublished";
export const statusOf = (v: unknown): PublicationStatus => (v === "published" || v === "suspended" ? v : "unpublished");

export interface Publication {
  boardId: string;
  slug: string;
  status: PublicationStatus;
  publishedAt: string;
  updatedAt: string;
}

export interface PublishState extends Usage {
  teamId: string | null;
  teamName: string | null;
  isTeamAdmin: boolean;
  publication: Publication | null;
}

type Obj = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function readPublishState(boardId: string, row: Obj): PublishState {
  const slug = text(row.slug);
  const publishedAt = text(row.publishedAt) ?? "";
  return {
    teamId: text(row.teamId),
    teamName: text(row.teamName),
    isTeamAdmin: row.isTeamAdmin === true,
    used: num(row.used) ?? 0,
    quota: num(row.quota),
    seats: num(row.seats),
    publication: slug ? { boardId, slug, status: statusOf(row.status), publishedAt, updatedAt: text(row.updatedAt) || publishedAt || "" } : null,
  };
}

export function readUsage(row: Obj): Usage {
  return { used: num(row.used) ?? 0, quota: num(row.quota), seats: num(row.seats) };
}

export class PublicationClient {
  constructor(private readonly clipboard: Pick<DesktopClipboardAdapter, "writeText"> = new DesktopClipboardAdapter()) {}
  async getBoardPublishState(boardId: string): Promise<PublishState> {
    return readPublishState(boardId, await invoke("get_board_publish_state", { boardId }));
  }
  async getTeamPublicationUsage(teamId: string): Promise<Usage> {
    return readUsage(await invoke("get_team_publication_usage", { teamId }));
  }
  publish(boardId: string, slug: string) {
    return invoke("publish_board", { boardId, slug });
  }
  rename(boardId: string, slug: string) {
    return invoke("rename_published_board", { boardId, slug });
  }
  regenerate(boardId: string) {
    return invoke("regenerate_published_board", { boardId });
  }
  unpublish(boardId: string) {
    return invoke("unpublish_board", { boardId });
  }
  listMyPublications() {
    return invoke("list_my_publications");
  }
  listTeamPublications(teamId: string) {
    return invoke("list_team_publications", { teamId });
  }
  copyToClipboard(value: string) {
    return this.clipboard.writeText(value);
  }
  // Only the public site's own address of a well-formed slug is opened.
  openPublicUrl(slug: string) {
    if (!isValidSlug(slug)) return Promise.reject(new Error("Not a publication address"));
    return openUrl(publicAddress(slug));
  }
}

export interface RenditionSummary {
  considered: number;
  prepared: number;
  failed: number;
}

export interface RenditionPreparer {
  prepareBoard(boardId: string, onProgress?: (p: { done: number; total: number }) => void): Promise<RenditionSummary>;
}

const NONE: RenditionSummary = { considered: 0, prepared: 0, failed: 0 };

export const desktopPublicationRenditions: RenditionPreparer = {
  async prepareBoard(boardId, onProgress) {
    let summary = NONE;
    try {
      const reply = (await invoke("prepare_publication_renditions", { boardId })) as Obj | null;
      const c = num(reply?.considered),
        p = num(reply?.prepared),
        f = num(reply?.failed);
      if (c === null || p === null || f === null)
        log.warn("publication rendition preparation returned an unexpected shape", { type: reply === null ? "null" : typeof reply });
      else summary = { considered: c, prepared: p, failed: f };
    } catch (e) {
      log.warn("publication rendition preparation failed", { reason: String(e) });
    }
    onProgress?.({ done: summary.considered, total: summary.considered });
    return summary;
  },
};

export const publicationClient = new PublicationClient();
