// A board's publication: its state, the last action's failure, and the actions, each preparing
// image renditions first where it publishes.
import { useCallback, useEffect, useRef, useState } from "react";
import { createLogger } from "../../platform/logger";
import { desktopPublicationRenditions, publicationClient, type PublicationClient, type PublishState, type RenditionPreparer } from "./publicationClient";
import { isAddressCode, toPublicationError, type PublicationError } from "./publicationError";
import { renditionFailedText, renditionProgressText } from "./texts";

const log = createLogger("publishing");

export interface PublishOutcome {
  slug: string;
  status: string;
  oldAddressStillLive?: boolean | null;
}

export function usePublication(
  boardId: string,
  synced: boolean,
  client: PublicationClient = publicationClient,
  renditions: RenditionPreparer = desktopPublicationRenditions,
) {
  const [state, setState] = useState<PublishState | null>(null);
  const [readError, setReadError] = useState<PublicationError | null>(null);
  const [lastError, setLastError] = useState<PublicationError | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [renditionNotice, setRenditionNotice] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<PublishOutcome | null>(null);
  const generation = useRef(0);

  const refresh = useCallback(async () => {
    if (!synced) return;
    const mine = ++generation.current;
    try {
      const s = await client.getBoardPublishState(boardId);
      if (mine !== generation.current) return;
      setState(s);
      setReadError(null);
    } catch (e) {
      if (mine !== generation.current) return;
      log.warn("usePublication: could not read the publish state", { reason: String(e) });
      setReadError(toPublicationError(e));
    }
  }, [boardId, synced, client]);

  useEffect(() => {
    setState(null);
    setReadError(null);
    setLastError(null);
    setOutcome(null);
    void refresh();
  }, [refresh]);

  const act = useCallback(
    async <T>(run: () => Promise<T>): Promise<T | null> => {
      setBusy(true);
      setLastError(null);
      setRenditionNotice(null);
      try {
        return await run();
      } catch (e) {
        setLastError(toPublicationError(e));
        return null;
      } finally {
        await refresh();
        setBusy(false);
      }
    },
    [refresh],
  );

  const prepare = useCallback(async () => {
    try {
      const summary = await renditions.prepareBoard(boardId, ({ done, total }) => setProgress(renditionProgressText(done, total)));
      setRenditionNotice(renditionFailedText(summary.failed));
    } catch (e) {
      log.warn("usePublication: could not prepare the publication renditions", { reason: String(e) });
    } finally {
      setProgress(null);
    }
  }, [boardId, renditions]);

  const publishWith = (op: "publish" | "rename") => (slug: string) =>
    act(async () => {
      await prepare();
      const o = await (op === "publish" ? client.publish(boardId, slug) : client.rename(boardId, slug));
      setOutcome(o);
      return o;
    });

  return {
    state,
    readError,
    lastError,
    busy,
    progress,
    renditionNotice,
    outcome,
    refresh,
    clearAddressError: () => setLastError((e) => (e && isAddressCode(e.code) ? null : e)),
    publish: publishWith("publish"),
    rename: publishWith("rename"),
    unpublish: () =>
      act(async () => {
        await client.unpublish(boardId);
        return true as const;
      }),
  };
}
