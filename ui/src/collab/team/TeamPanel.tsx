// The team dialog: members and invitations, the team's name and storage, and for admins the trash
// of removed team boards.
import { Crown, Loader2, RotateCcw, Shield, Trash2, UserMinus, UserPlus } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { isValidEmail } from "../../accounts/auth/rules";
import { Button } from "../../frame/kit/Button";
import { cn } from "../../frame/kit/cn";
import { Input, Label } from "../../frame/kit/controls";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { ToastService } from "../../platform/toasts";
import { errorMessageOf } from "../../platform/errors";
import { useSignedInUserId } from "../session";
import { hasAdminRights, type Member } from "./teamClient";
import { useTeam, useTeamBoards } from "./teamHooks";
import { seatsFull, seatsLine, sizeText, storageColour, storageUsage, TRASH_DAYS } from "./teamModel";

type Tab = "members" | "settings" | "trash";

const nameOf = (m: Member) => m.displayName || m.email || "this member";

async function withToast(run: () => Promise<unknown>, success: string, fallback: string): Promise<boolean> {
  try {
    await run();
    ToastService.success(success);
    return true;
  } catch (e) {
    ToastService.error(errorMessageOf(e, fallback));
    return false;
  }
}

const BAR = { error: "bg-error", warning: "bg-warning", primary: "bg-primary" } as const;

export function StorageBar({ used, limit }: { used: number; limit: number }) {
  const u = storageUsage(used, limit);
  const colour = storageColour(u.fraction);
  return (
    <div className="flex flex-col gap-1" data-testid="team-storage">
      <div className="flex justify-between text-xs text-text-secondary">
        <span>{sizeText(used)} used</span>
        <span>{sizeText(limit)} limit</span>
      </div>
      <div className="h-2 w-full overflow-hidden rounded bg-canvas-secondary">
        <div className={cn("h-full", BAR[colour])} data-colour={colour} style={{ width: `${Math.min(u.fraction * 100, 100)}%` }} />
      </div>
      <span className="text-xs text-text-secondary">{(u.fraction * 100).toFixed(1)}% used</span>
    </div>
  );
}

export interface TeamPanelProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  teamId: string;
  publications?: ReactNode;
}

export function TeamPanel({ open, onOpenChange, teamId, publications }: TeamPanelProps) {
  const userId = useSignedInUserId();
  const t = useTeam(teamId, userId);
  const boards = useTeamBoards(teamId, t.isAdmin, null);
  const [tab, setTab] = useState<Tab>("members");
  const [email, setEmail] = useState("");
  const [inviting, setInviting] = useState(false);
  const [name, setName] = useState("");
  const [savingName, setSavingName] = useState(false);
  useEffect(() => setName(t.team?.name ?? ""), [t.team?.name]);
  useEffect(() => {
    if (!t.isAdmin && tab === "trash") setTab("members");
  }, [t.isAdmin, tab]);

  const full = seatsFull(t.seats);
  const invite = async () => {
    const address = email.trim();
    if (!address) return ToastService.error("Please enter an email address");
    if (!isValidEmail(address)) return ToastService.error("Please enter a valid email address");
    setInviting(true);
    if (await withToast(() => t.inviteMember(address), "Invited " + address, "Failed to send invite")) setEmail("");
    setInviting(false);
  };
  const saveName = async () => {
    const next = name.trim();
    if (!next) return ToastService.error("Team name cannot be empty");
    if (next === t.team?.name) return;
    setSavingName(true);
    await withToast(() => t.updateTeamName(next), "Team name updated", "Failed to update team name");
    setSavingName(false);
  };

  const tabs: [Tab, string][] = [["members", "Members"], ["settings", "Settings"], ...(t.isAdmin ? ([["trash", "Trash"]] as [Tab, string][]) : [])];
  const trashCount = boards.trashedBoards.length;
  const ownerId = t.team?.ownerId;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent size="medium" aria-describedby={undefined} data-testid="team-panel">
        <DialogHeader>
          <DialogTitle>{t.team?.name || "Team"}</DialogTitle>
          <DialogClose label="Close" />
        </DialogHeader>
        <div role="tablist" className="flex shrink-0 gap-1 border-b border-border-light px-4">
          {tabs.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={cn("flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm", tab === id ? "border-primary font-medium" : "border-transparent text-text-secondary hover:text-text-primary")}
            >
              {label}
              {id === "trash" && trashCount > 0 && <span className="rounded-full bg-canvas-secondary px-1.5 text-xs">{trashCount}</span>}
            </button>
          ))}
        </div>
        <DialogBody className="min-h-0 flex-1 overflow-y-auto">
          {t.error && <p role="alert" className="mb-3 text-sm text-error">{t.error}</p>}
          {tab === "members" && (
            <div role="tabpanel" aria-label="Members" className="flex flex-col gap-3">
              {t.seats && <p className="text-sm">{seatsLine(t.seats)}</p>}
              {t.isAdmin && (
                <div className="flex flex-col gap-1">
                  <Label htmlFor="team-invite">Invite member</Label>
                  <div className="flex gap-2">
                    <Input
                      id="team-invite"
                      type="email"
                      placeholder="colleague@example.com"
                      value={email}
                      onChange={(e) => setEmail(e.target.value)}
                      onKeyDown={(e) => {
                        if (e.key === "Enter" && !inviting && !full && email.trim()) void invite();
                      }}
                    />
                    <Button aria-label="Invite" variant="primary" disabled={full || inviting || !email.trim()} onClick={() => void invite()}>
                      {inviting ? <Loader2 size={14} className="tb-spin" aria-hidden /> : <UserPlus size={14} aria-hidden />}
                    </Button>
                  </div>
                  {full && <p className="text-xs text-warning">No free seats. Add seats to invite more people.</p>}
                </div>
              )}
              {t.pendingInvites > 0 && <p className="text-xs text-text-secondary">{`${t.pendingInvites} pending invitation${t.pendingInvites === 1 ? "" : "s"}`}</p>}
              <h3 className="text-sm font-medium">{`Members (${t.members.length})`}</h3>
              <ul className="flex max-h-80 flex-col gap-1 overflow-y-auto" aria-label="Members">
                {t.members.map((m) => {
                  const n = m.displayName || m.email || "";
                  const manageable = t.isAdmin && m.userId !== userId && m.userId !== ownerId;
                  return (
                    <li key={m.userId} className="flex items-center gap-2 rounded-md border border-border-light p-2" data-testid="team-member">
                      <div className="min-w-0 flex-1">
                        <div className="flex items-center gap-1 text-sm">
                          <span className="truncate">{n}</span>
                          {m.userId === ownerId && <Crown size={12} aria-label="Owner" role="img" className="text-warning" />}
                          {m.role === "admin" && <Shield size={12} aria-label="Admin" role="img" className="text-primary" />}
                          {m.status === "pending" && <span className="rounded bg-canvas-secondary px-1 text-[10px]">Pending</span>}
                        </div>
                        {m.email && <div className="truncate text-xs text-text-secondary">{m.email}</div>}
                      </div>
                      {manageable && m.role === "admin" && (
                        <Button size="sm" onClick={() => void withToast(() => t.demoteFromAdmin(m.userId), "Admin demoted to member", "Failed to demote admin")}>
                          {`Demote ${n}`}
                        </Button>
                      )}
                      {manageable && !hasAdminRights(m.role) && m.status === "active" && (
                        <Button size="sm" onClick={() => void withToast(() => t.promoteToAdmin(m.userId), "Member promoted to admin", "Failed to promote member")}>
                          {`Promote ${n}`}
                        </Button>
                      )}
                      {manageable && (
                        <Button
                          size="icon"
                          variant="ghost"
                          aria-label={`Remove ${n}`}
                          title={`Remove ${n}`}
                          onClick={() => {
                            if (window.confirm(`Remove ${nameOf(m)} from the team?`)) void withToast(() => t.removeMember(m.userId), "Member removed", "Failed to remove member");
                          }}
                        >
                          <UserMinus size={14} aria-hidden />
                        </Button>
                      )}
                    </li>
                  );
                })}
              </ul>
            </div>
          )}
          {tab === "settings" && (
            <div role="tabpanel" aria-label="Settings" className="flex flex-col gap-4">
              <div className="flex flex-col gap-1">
                <Label htmlFor="team-name">Team name</Label>
                <div className="flex gap-2">
                  <Input id="team-name" value={name} readOnly={!t.isAdmin} onChange={(e) => setName(e.target.value)} />
                  {t.isAdmin && (
                    <Button aria-label="Save team name" disabled={savingName || !name.trim() || name.trim() === t.team?.name} onClick={() => void saveName()}>
                      Save
                    </Button>
                  )}
                </div>
              </div>
              {t.team && t.team.storageUsed !== null && t.team.storageLimit !== null && (
                <div className="flex flex-col gap-1">
                  <h3 className="text-sm font-medium">Storage</h3>
                  <StorageBar used={t.team.storageUsed} limit={t.team.storageLimit} />
                </div>
              )}
              {t.team?.createdAt && (
                <div className="text-sm">
                  <span className="font-medium">Created</span>{" "}
                  <span className="text-text-secondary">{new Date(t.team.createdAt).toLocaleDateString(undefined, { year: "numeric", month: "long", day: "numeric" })}</span>
                </div>
              )}
              {t.isAdmin && publications}
            </div>
          )}
          {tab === "trash" && t.isAdmin && (
            <div role="tabpanel" aria-label="Trash" className="flex flex-col gap-2">
              {trashCount === 0 ? (
                <p className="text-sm text-text-secondary">No boards in trash</p>
              ) : (
                <>
                  <p className="text-sm text-text-secondary">{`Boards in trash will be permanently deleted after ${TRASH_DAYS} days.`}</p>
                  <ul className="flex flex-col gap-1">
                    {boards.trashedBoards.map((row) => {
                      const n = row.board?.name || "Unknown board";
                      const label = row.board?.name || "board";
                      return (
                        <li key={row.boardId} className="flex items-center gap-2 rounded-md border border-border-light p-2" data-testid="team-trash-row">
                          <div className="min-w-0 flex-1">
                            <div className="truncate text-sm">{n}</div>
                            <div className="text-xs text-text-secondary">Deleted {row.deletedAt ? new Date(row.deletedAt).toLocaleDateString() : ""}</div>
                          </div>
                          <Button size="icon" variant="ghost" aria-label={`Restore ${label}`} title={`Restore ${label}`} onClick={() => void withToast(() => boards.restoreBoard(row.boardId), "Board restored", "Failed to restore board")}>
                            <RotateCcw size={14} aria-hidden />
                          </Button>
                          <Button
                            size="icon"
                            variant="ghost"
                            aria-label={`Permanently delete ${label}`}
                            title={`Permanently delete ${label}`}
                            onClick={() => {
                              if (window.confirm(`Permanently delete "${row.board?.name || "this board"}"? This cannot be undone.`))
                                void withToast(() => boards.hardDeleteBoard(row.boardId), "Board permanently deleted", "Failed to permanently delete board");
                            }}
                          >
                            <Trash2 size={14} aria-hidden />
                          </Button>
                        </li>
                      );
                    })}
                  </ul>
                </>
              )}
            </div>
          )}
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}
