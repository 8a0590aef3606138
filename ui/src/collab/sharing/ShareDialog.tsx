// The share dialog: a link anyone can open, or named people by e-mail address; below the links,
// the board's publishing section.
import { Copy, Link2, Loader2, Trash2, Users } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { Button } from "../../frame/kit/Button";
import { cn } from "../../frame/kit/cn";
import { Input, Label, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Separator, Switch } from "../../frame/kit/controls";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { ToastService } from "../../platform/toasts";
import { FRAME_SETTINGS } from "../../frame/frameSettings";
import { publish } from "../../frame/onboarding/eventBus";
import { shareBaseUrl } from "../../frame/shell/frameJobs";
import { ACCESS_CHOICES, createdLinkAddress, DEFAULT_EXPIRY_SECONDS, EXPIRY_CHOICES, linkAddress, remainingTimeText, shareBase, usesText } from "./linkTexts";
import { sharingClient, type BoardShare, type ShareLink, type SharingClient } from "./sharingClient";

export interface ShareDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  // The board's cloud id where it has one: the cloud knows it by that.
  boardId: string;
  boardName: string;
  client?: SharingClient;
  publishSection?: ReactNode;
}

type Tab = "link" | "people";

function AccessSelect({ id, value, onChange, label }: { id?: string; value: string; onChange(v: string): void; label?: string }) {
  return (
    <Select value={value} onValueChange={onChange}>
      <SelectTrigger id={id} aria-label={label}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {ACCESS_CHOICES.map((c) => (
          <SelectItem key={c.value} value={c.value}>
            {c.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

// The board's share links and the people it is shared with, read when the dialog opens: the links
// first, then the people.
function useShareLists(open: boolean, client: SharingClient, boardId: string) {
  const [links, setLinks] = useState<ShareLink[]>([]);
  const [people, setPeople] = useState<BoardShare[]>([]);
  const [loadingLinks, setLoadingLinks] = useState(false);

  const loadLinks = useCallback(async () => {
    try {
      setLinks(await client.listLinks(boardId));
    } catch (e) {
      console.error("Failed to load share links:", e);
      ToastService.error("Failed to load share links");
    }
  }, [client, boardId]);
  const loadPeople = useCallback(async () => {
    try {
      setPeople(await client.listPeople(boardId));
    } catch (e) {
      console.error("Failed to load board shares:", e);
      ToastService.error("Failed to load shares");
    }
  }, [client, boardId]);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoadingLinks(true);
    void (async () => {
      await loadLinks();
      if (!live) return;
      setLoadingLinks(false);
      await loadPeople();
    })();
    return () => {
      live = false;
    };
  }, [open, loadLinks, loadPeople]);

  return { links, people, loadingLinks, loadLinks, loadPeople };
}

// The link tab's choices and its operations: creating a link (copied when it can be), copying and
// deleting one.
function useShareLinks(client: SharingClient, boardId: string, base: string, loadLinks: () => Promise<void>) {
  const [linkAccess, setLinkAccess] = useState<string>("view");
  const [expiry, setExpiry] = useState<number>(DEFAULT_EXPIRY_SECONDS);
  const [usePassword, setUsePassword] = useState(false);
  const [password, setPassword] = useState("");
  const [creating, setCreating] = useState(false);
  const [createdUrl, setCreatedUrl] = useState<string | null>(null);

  const createLink = async () => {
    if (creating || (usePassword && !password)) return;
    setCreating(true);
    try {
      const reply = await client.createLink({
        boardId,
        accessLevel: linkAccess,
        expiresInSeconds: Math.round(expiry),
        ...(usePassword && password ? { password } : {}),
      });
      const url = createdLinkAddress(reply.url, reply.token, base);
      setCreatedUrl(url);
      publish("export.done", { kind: "share-link" });
      try {
        await client.copyToClipboard(url);
        ToastService.success("Link created and copied to clipboard!");
      } catch {
        ToastService.success("Link created — copy it from the field below");
      }
      setPassword("");
      setUsePassword(false);
      await loadLinks();
    } catch (e) {
      console.error("Failed to create share link:", e);
      ToastService.error("Failed to create share link");
    } finally {
      setCreating(false);
    }
  };

  const copyLink = async (url: string) => {
    try {
      await client.copyToClipboard(url);
      ToastService.success("Link copied to clipboard!");
    } catch {
      ToastService.error("Failed to copy link");
    }
  };

  const deleteLink = async (id: string) => {
    try {
      await client.deleteLink(id);
      ToastService.success("Link deleted");
      await loadLinks();
    } catch (e) {
      console.error("Failed to delete share link:", e);
      ToastService.error("Failed to delete link");
    }
  };

  return {
    linkAccess,
    setLinkAccess,
    expiry,
    setExpiry,
    usePassword,
    setUsePassword,
    password,
    setPassword,
    creating,
    createdUrl,
    setCreatedUrl,
    createLink,
    copyLink,
    deleteLink,
  };
}

// The people tab's choices and its operations: sharing with an address, changing a person's access
// and removing them.
function useSharePeople(client: SharingClient, boardId: string, loadPeople: () => Promise<void>) {
  const [email, setEmail] = useState("");
  const [personAccess, setPersonAccess] = useState<string>("view");
  const [sharing, setSharing] = useState(false);

  const share = async () => {
    const typed = email;
    if (!typed.trim()) {
      ToastService.error("Please enter an email address");
      return;
    }
    setSharing(true);
    try {
      await client.shareWith(boardId, typed, personAccess);
      ToastService.success("Shared with " + typed);
      setEmail("");
      await loadPeople();
    } catch (e) {
      console.error("Failed to create share:", e);
      const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
      ToastService.error(text.includes("not found") ? "User not found. They need a Tobrel account." : "Failed to share");
    } finally {
      setSharing(false);
    }
  };

  const changeAccess = async (shareId: string, level: string) => {
    try {
      await client.changeAccess(shareId, level);
      ToastService.success("Access level updated");
      await loadPeople();
    } catch (e) {
      console.error("Failed to update share:", e);
      ToastService.error("Failed to update access level");
    }
  };

  const removePerson = async (shareId: string) => {
    try {
      await client.removePerson(shareId);
      ToastService.success("Share removed");
      await loadPeople();
    } catch (e) {
      console.error("Failed to remove share:", e);
      ToastService.error("Failed to remove share");
    }
  };

  return { email, setEmail, personAccess, setPersonAccess, sharing, share, changeAccess, removePerson };
}

interface LinkPanelProps {
  linkTab: ReturnType<typeof useShareLinks>;
  links: ShareLink[];
  loadingLinks: boolean;
  base: string;
  publishSection?: ReactNode;
}

function LinkPanel({ linkTab, links, loadingLinks, base, publishSection }: LinkPanelProps) {
  const { linkAccess, setLinkAccess, expiry, setExpiry, usePassword, setUsePassword, password, setPassword, creating, createdUrl } = linkTab;
  const { createLink, copyLink, deleteLink } = linkTab;
  return (
    <div role="tabpanel" aria-label="Link" className="flex flex-col gap-4">
      <p className="text-sm text-text-secondary">Create a shareable link that anyone can use to access this board.</p>
      <div className="grid grid-cols-2 gap-3">
        <div className="flex flex-col gap-1">
          <Label htmlFor="share-link-access">Access level</Label>
          <AccessSelect id="share-link-access" value={linkAccess} onChange={setLinkAccess} />
        </div>
        <div className="flex flex-col gap-1">
          <Label htmlFor="share-link-expiry">Expires in</Label>
          <Select value={String(expiry)} onValueChange={(v) => setExpiry(Number(v))}>
            <SelectTrigger id="share-link-expiry">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {EXPIRY_CHOICES.map((c) => (
                <SelectItem key={c.seconds} value={String(c.seconds)}>
                  {c.label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </div>
      </div>
      <div className="flex items-center gap-2">
        <Switch id="use-password" checked={usePassword} onCheckedChange={(on) => setUsePassword(on === true)} />
        <Label htmlFor="use-password">Password protection</Label>
      </div>
      {usePassword && (
        <Input
          type="password"
          placeholder="Enter password"
          aria-label="Password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          autoComplete="new-password"
        />
      )}
      <Button variant="primary" onClick={() => void createLink()} disabled={creating || (usePassword && !password)} loading={creating}>
        {creating ? "Creating..." : "Create Link"}
      </Button>
      {createdUrl && (
        <div className="flex flex-col gap-1">
          <Label htmlFor="share-created-link">Your share link</Label>
          <div className="flex gap-2">
            <Input id="share-created-link" readOnly value={createdUrl} onFocus={(e) => e.currentTarget.select()} />
            <Button size="icon" aria-label="Copy link" title="Copy link" onClick={() => void copyLink(createdUrl)}>
              <Copy size={14} aria-hidden />
            </Button>
          </div>
        </div>
      )}
      {loadingLinks && links.length === 0 && <Loader2 size={16} className="tb-spin text-text-secondary" aria-label="Loading" />}
      {links.length > 0 && (
        <section className="flex flex-col gap-2">
          <h3 className="text-sm font-medium">Active Links</h3>
          <ul className="flex flex-col gap-2" aria-label="Active Links">
            {links.map((l) => {
              const address = linkAddress(base, l.token);
              return (
                <li key={l.id} className="flex items-center gap-2 rounded-md border border-border-light p-2" data-testid="share-link-row">
                  <div className="min-w-0 flex-1">
                    <div className="text-sm">{(l.accessLevel === "edit" ? "Can edit" : "View only") + (l.hasPassword ? " (protected)" : "")}</div>
                    <div className="text-xs text-text-secondary">{remainingTimeText(l.expiresAt) + usesText(l.useCount, l.maxUses)}</div>
                    <div className="truncate text-xs text-text-tertiary" title={address}>
                      {address}
                    </div>
                  </div>
                  <Button size="icon" variant="ghost" aria-label="Copy link" title="Copy link" onClick={() => void copyLink(address)}>
                    <Copy size={14} aria-hidden />
                  </Button>
                  <Button size="icon" variant="ghost" aria-label="Delete link" title="Delete link" onClick={() => void deleteLink(l.id)}>
                    <Trash2 size={14} aria-hidden />
                  </Button>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {publishSection && (
        <>
          <Separator />
          {publishSection}
        </>
      )}
    </div>
  );
}

function PeoplePanel({ peopleTab, people }: { peopleTab: ReturnType<typeof useSharePeople>; people: BoardShare[] }) {
  const { email, setEmail, personAccess, setPersonAccess, sharing, share, changeAccess, removePerson } = peopleTab;
  return (
    <div role="tabpanel" aria-label="People" className="flex flex-col gap-4">
      <p className="text-sm text-text-secondary">Share directly with Tobrel users by their email address.</p>
      <div className="flex flex-col gap-1">
        <Label htmlFor="share-email">Email address</Label>
        <Input
          id="share-email"
          type="email"
          placeholder="colleague@example.com"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !sharing && email.trim()) void share();
          }}
        />
      </div>
      <div className="flex flex-col gap-1">
        <Label htmlFor="share-person-access">Access level</Label>
        <AccessSelect id="share-person-access" value={personAccess} onChange={setPersonAccess} />
      </div>
      <Button variant="primary" onClick={() => void share()} disabled={sharing || !email.trim()} loading={sharing}>
        {sharing ? "Sharing..." : "Share"}
      </Button>
      {people.length > 0 && (
        <section className="flex flex-col gap-2">
          <h3 className="text-sm font-medium">Shared with</h3>
          <ul className="flex flex-col gap-2" aria-label="Shared with">
            {people.map((p) => (
              <li key={p.id} className="flex items-center gap-2 rounded-md border border-border-light p-2" data-testid="share-person-row">
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm">{p.sharedWithName || p.sharedWithEmail}</div>
                  {p.sharedWithName && <div className="truncate text-xs text-text-secondary">{p.sharedWithEmail}</div>}
                </div>
                <div className="w-32">
                  <AccessSelect
                    value={p.accessLevel}
                    onChange={(v) => void changeAccess(p.id, v)}
                    label={"Access for " + (p.sharedWithName || p.sharedWithEmail)}
                  />
                </div>
                <Button size="icon" variant="ghost" aria-label="Remove share" title="Remove share" onClick={() => void removePerson(p.id)}>
                  <Trash2 size={14} aria-hidden />
                </Button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

export function ShareDialog({ open, onOpenChange, boardId, boardName, client = sharingClient, publishSection }: ShareDialogProps) {
  const [tab, setTab] = useState<Tab>("link");
  const base = shareBase(shareBaseUrl, FRAME_SETTINGS.webAppUrl);
  const { links, people, loadingLinks, loadLinks, loadPeople } = useShareLists(open, client, boardId);
  const linkTab = useShareLinks(client, boardId, base, loadLinks);
  const peopleTab = useSharePeople(client, boardId, loadPeople);
  const { setPassword, setUsePassword, setCreatedUrl } = linkTab;
  const { setEmail } = peopleTab;

  // A typed password never outlives the dialog.
  useEffect(() => {
    if (open) return;
    setPassword("");
    setUsePassword(false);
    setEmail("");
    setCreatedUrl(null);
    setTab("link");
  }, [open, setPassword, setUsePassword, setEmail, setCreatedUrl]);

  const switchTab = (next: Tab) => {
    if (next === "link") setEmail("");
    else {
      setPassword("");
      setUsePassword(false);
    }
    setTab(next);
  };

  const tabButton = (id: Tab, label: string, icon: ReactNode) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === id}
      onClick={() => switchTab(id)}
      className={cn(
        "flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm",
        tab === id ? "border-primary font-medium" : "border-transparent text-text-secondary hover:text-text-primary",
      )}
    >
      {icon}
      {label}
    </button>
  );

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent size="medium" aria-describedby={undefined} data-testid="share-dialog">
        <DialogHeader>
          <DialogTitle>{`Share "${boardName}"`}</DialogTitle>
          <DialogClose label="Close" />
        </DialogHeader>
        <div role="tablist" className="flex shrink-0 gap-1 border-b border-border-light px-4">
          {tabButton("link", "Link", <Link2 size={14} aria-hidden />)}
          {tabButton("people", "People", <Users size={14} aria-hidden />)}
        </div>
        <DialogBody className="min-h-0 flex-1 overflow-y-auto">
          {tab === "link" ? (
            <LinkPanel linkTab={linkTab} links={links} loadingLinks={loadingLinks} base={base} publishSection={publishSection} />
          ) : (
            <PeoplePanel peopleTab={peopleTab} people={people} />
          )}
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}
