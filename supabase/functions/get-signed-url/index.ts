// get-signed-url {path, expires_in} -> {url} (verify_jwt on): a presigned GET of an object of a
// board the caller may read (row security decides; the path's second segment names the board),
// valid for expires_in seconds (default 3600, at most 604800).
import { bodyOf, fnError, json, serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { presign, storeSigner } from "../_shared/presign.ts";
import { callerOf } from "../_shared/sharing.ts";

export function getSignedUrlHandler(deps: FunctionDeps): Handler {
  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    const { path, expires_in } = input;
    if (typeof path !== "string") return fnError(400, "path is required", "invalid_path");
    const segs = path.split("/");
    if (segs.length !== 3 || segs.some((s) => s === "" || s === "." || s === "..")) return fnError(400, "path must be user/board/name", "invalid_path");
    const expires = expires_in === undefined ? 3600 : expires_in;
    if (typeof expires !== "number" || !Number.isInteger(expires) || expires < 1 || expires > 604800) {
      return fnError(400, "expires_in must be 1 to 604800 seconds", "invalid_expires");
    }
    const readable = await deps.asCaller(claims, "select 1 from public.boards where id = $1", [segs[1]]);
    if (readable.length !== 1) return fnError(403, "You do not have access to this board", "forbidden");
    const store = storeSigner(deps);
    if (!store) return fnError(500, "The object store is not configured", "store_not_configured");
    return json(200, { url: await presign(store, { method: "GET", key: path, date: new Date(deps.now()), expires }) });
  };
}

serveOnHosted(getSignedUrlHandler);
