// The publishing section of the share dialog: one permanent, public, read-only address per board.
import { Copy, ExternalLink, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "../../frame/kit/Button";
import { Input, Label, Switch } from "../../frame/kit/controls";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../frame/kit/Dialog";
import { ToastService } from "../../platform/toasts";
import { publish as publishEvent } from "../../frame/onboarding/eventBus";
import { publishingAvailability } from "./availability";
import { relativeTime } from "../../accounts/sync/relativeTime";
import { publicationClient, type PublicationClient, type RenditionPreparer, desktopPublicationRenditions } from "./publicationClient";
import { ADDRESS_TEXTS } from "./publicationError";
import { useRepublishStatus } from "./republishStatus";
import { defaultSlug, isValidSlug, NO_LONGER_PUBLISHED, publicAddress, usageLine } from "./texts";
import { usePublication } from "./usePublication";

const LOCAL_SLUG_TEXT = ADDRESS_TEXTS.PUBLISH_SLUG_INVALID!;
const DESCRIPTION = "One permanent, public, read-only link to this board.";

export interface PublishDialogProps {
  boardId: string;
  boardName: string;
  synced: boolean;
  client?: PublicationClient;
  renditions?: RenditionPreparer;
  onTeamPublications?(): void;
}

export function PublishDialog({ boardId, boardName, synced, client = publicationClient, renditions = desktopPublicationRenditions, onTeamPublications }: PublishDialogProps) {
  const p = usePublication(boardId, synced, client, renditions);
  const availability = publishingAvailability({ synced, state: p.state, readError: p.readError, lastError: p.lastError });
  const publication = p.state?.publication ?? null;
  const published = publication?.status === "published";
  const [slug, setSlug] = useState(() => defaultSlug(boardName));
  const [confirmOff, setConfirmOff] = useState(false);
  const republish = useRepublishStatus(boardId);
  useEffect(() => {
    if (publication?.slug) setSlug(publication.slug);
  }, [publication?.slug]);

  if (availability.kind === "not-publishable") return null;
  if (availability.kind === "unavailable")
    return (
      <section className="flex flex-col gap-2" aria-label="Publish" data-testid="publish-section">
        <h3 className="text-sm font-medium">Publish</h3>
        <p className="text-sm text-text-secondary">{DESCRIPTION}</p>
        <p role="alert" className="text-sm text-error">
          {availability.message}
        </p>
        <div>
          <Button size="sm" onClick={() => void p.refresh()}>
            Try again
          </Button>
        </div>
      </section>
    );

  const localError = !isValidSlug(slug) ? LOCAL_SLUG_TEXT : null;
  const addressError = localError ?? (p.lastError?.code ? (ADDRESS_TEXTS[p.lastError.code] ?? null) : null);
  const changed = published && slug !== publication?.slug;
  const switchDisabled = p.busy || ["local-only", "loading", "suspended", "quota-full"].includes(availability.kind);
  const showAddress = availability.kind !== "suspended" && (availability.kind === "ready" || availability.kind === "too-large" || published);
  const usage = availability.kind === "ready" || availability.kind === "quota-full" ? usageLine(availability.kind === "ready" ? (availability.usage ?? { used: 0, quota: null, seats: null }) : availability.usage) : null;
  const address = publication && isValidSlug(publication.slug) ? publicAddress(publication.slug) : null;
  const updating = republish?.phase === "pending" || republish?.phase === "updating";

  const turnOn = async () => {
    if (localError) return;
    const o = await p.publish(slug);
    if (o) {
      publishEvent("export.done", { kind: "publish" });
      ToastService.success("Board published");
    }
  };
  const saveAddress = async () => {
    if (localError) return;
    const o = await p.rename(slug);
    if (o) ToastService.success("Moved to /b/" + o.slug);
  };
  const unpublish = async () => {
    setConfirmOff(false);
    if (await p.unpublish()) ToastService.success("Board unpublished");
  };
  const copy = async () => {
    if (!address) return;
    try {
      await client.copyToClipboard(address);
      ToastService.success("Link copied");
    } catch {
      ToastService.error("Could not copy the link");
    }
  };

  return (
    <section className="flex flex-col gap-3" aria-label="Publish" data-testid="publish-section">
      <div>
        <h3 className="text-sm font-medium">Publish</h3>
        <p className="text-sm text-text-secondary">{DESCRIPTION} Separate from share links, which keep working as they are.</p>
      </div>
      {availability.kind !== "no-team" && (
        <div className="flex items-center gap-2">
          <Switch
            id="publish-switch"
            checked={published}
            disabled={switchDisabled}
            onCheckedChange={(on) => {
              if (on) void turnOn();
              else setConfirmOff(true);
            }}
          />
          <Label htmlFor="publish-switch">Published</Label>
          {p.busy && (
            <span className="flex items-center gap-1 text-text-secondary">
              <Loader2 size={14} className="tb-spin" aria-hidden />
              <span className="sr-only">{p.progress ?? "Publishing\u2026"}</span>
            </span>
          )}
        </div>
      )}
      {p.state?.teamName && (
        <p className="text-sm text-text-secondary">
          Publishes against <strong className="text-text-primary">{p.state.teamName}</strong>, and uses one of its slots.
        </p>
      )}
      {availability.kind === "suspended" ? (
        <p role="alert" className="text-sm text-error">
          {availability.message}
        </p>
      ) : (
        published && (
          <p className="text-sm" data-testid="publish-status">
            {updating ? "Published \u00b7 updating\u2026" : `Published \u00b7 updated ${relativeTime(publication?.updatedAt)}`}
          </p>
        )
      )}
      {showAddress && (
        <div className="flex flex-col gap-1">
          <Label htmlFor="publish-address">Address</Label>
          <div className="flex gap-2">
            <Input
              id="publish-address"
              value={slug}
              disabled={p.busy}
              hasError={!!addressError}
              onChange={(e) => {
                setSlug(e.target.value);
                p.clearAddressError();
              }}
            />
            {changed && (
              <Button disabled={p.busy || !!localError} onClick={() => void saveAddress()}>
                Save address
              </Button>
            )}
          </div>
          {addressError && <p className="text-xs text-error">{addressError}</p>}
          {changed && !addressError && (
            <p className="text-xs text-warning">Changing the address moves the board: the old link will stop working and will show "no longer published".</p>
          )}
          {published && address && (
            <div className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate text-xs text-text-secondary" title={address} data-testid="public-address">
                {address}
              </span>
              <Button size="sm" onClick={() => void copy()}>
                <Copy size={12} aria-hidden />
                Copy link
              </Button>
              <Button size="sm" onClick={() => void client.openPublicUrl(publication!.slug).catch(() => {})}>
                <ExternalLink size={12} aria-hidden />
                Open
              </Button>
            </div>
          )}
          {p.outcome?.oldAddressStillLive && (
            <p className="text-xs text-warning">
              The board moved, but its previous address could not be taken down and is still being served. Changing the address again, or unpublishing, retries it.
            </p>
          )}
        </div>
      )}
      {"message" in availability && availability.kind !== "suspended" && <p className="text-sm text-text-secondary" data-testid="publish-availability">{availability.message}</p>}
      {availability.kind === "quota-full" &&
        (availability.isTeamAdmin ? (
          <div>
            <Button size="sm" onClick={onTeamPublications}>
              Team publications
            </Button>
          </div>
        ) : (
          <p className="text-sm text-text-secondary">Ask a team admin to free a slot or add a seat.</p>
        ))}
      {usage && <p className="text-xs text-text-secondary">{usage}</p>}
      {p.progress ? <p className="text-xs text-text-secondary">{p.progress}</p> : p.renditionNotice && <p className="text-xs text-warning">{p.renditionNotice}</p>}
      {p.lastError && !addressError && availability.kind === "ready" && (
        <p role="alert" className="text-sm text-error">
          {p.lastError.message}
        </p>
      )}
      <AlertDialog open={confirmOff} onOpenChange={setConfirmOff}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Unpublish this board?</AlertDialogTitle>
            <AlertDialogDescription>{NO_LONGER_PUBLISHED}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction variant="destructive" onClick={() => void unpublish()}>
              Unpublish
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </section>
  );
}
