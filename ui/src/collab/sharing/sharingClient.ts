// The sharing commands of the back end, one call each, and the clipboard the dialog copies to.
import { invoke } from "../../platform/bridge";
import { DesktopClipboardAdapter } from "../../platform/adapters/clipboard";
import type { z } from "zod";
import type { BoardShareSchema, ShareLinkSchema } from "../../platform/schemas";

export type ShareLink = z.output<typeof ShareLinkSchema>;
export type BoardShare = z.output<typeof BoardShareSchema>;

export interface CreateLinkRequest {
  boardId: string;
  accessLevel: string;
  expiresInSeconds: number;
  password?: string;
}

export class SharingClient {
  constructor(private readonly clipboard: Pick<DesktopClipboardAdapter, "writeText"> = new DesktopClipboardAdapter()) {}

  createLink(request: CreateLinkRequest) {
    const { password, ...rest } = request;
    // The key is left out rather than sent empty: an empty password would protect nothing.
    return invoke("create_share_link", { request: password ? { ...rest, password } : rest });
  }
  listLinks(boardId: string) {
    return invoke("list_share_links", { boardId });
  }
  deleteLink(linkId: string) {
    return invoke("delete_share_link", { linkId });
  }
  shareWith(boardId: string, email: string, accessLevel: string) {
    return invoke("create_board_share", { request: { boardId, email: email.trim(), accessLevel } });
  }
  listPeople(boardId: string) {
    return invoke("list_board_shares", { boardId });
  }
  changeAccess(shareId: string, accessLevel: string) {
    return invoke("update_board_share", { shareId, accessLevel });
  }
  removePerson(shareId: string) {
    return invoke("delete_board_share", { shareId });
  }
  copyToClipboard(text: string) {
    return this.clipboard.writeText(text);
  }
}

export const sharingClient = new SharingClient();
