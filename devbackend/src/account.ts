// Edge functions of the account and of signed downloads. Registering them here keeps the
// function frame free of their details.
import { cancelDeletionHandler } from "../../supabase/functions/cancel-deletion/index.ts";
import { deleteMyDataHandler } from "../../supabase/functions/delete-my-data/index.ts";
import { exportMyDataHandler } from "../../supabase/functions/export-my-data/index.ts";
import { serveFunctionFile } from "./edge.ts";
import { functions, fnError } from "./functions.ts";
import { signedObjectUrl } from "./objects.ts";
import { json, raw } from "./reply.ts";
import { asCaller } from "./rest.ts";
import { service } from "./service.ts";

// get-signed-url {path, expires_in} -> {url}: a presigned GET of an object of a board the caller
// may read (the path's second segment names the board).
functions.set("get-signed-url", async (call) => {
  const { path, expires_in } = call.input;
  if (typeof path !== "string") return fnError(400, "path is required", "invalid_path");
  const segs = path.split("/");
  if (segs.length !== 3 || segs.some((s) => s === "" || s === "." || s === "..")) return fnError(400, "path must be user/board/name", "invalid_path");
  const expires = expires_in === undefined ? 3600 : expires_in;
  if (typeof expires !== "number" || !Number.isInteger(expires) || expires < 1 || expires > 604800) {
    return fnError(400, "expires_in must be 1 to 604800 seconds", "invalid_expires");
  }
  const readable = await asCaller({ tenant: call.tenant, role: "authenticated", claims: call.claims }, async (c) =>
    (await c.query("select 1 from public.boards where id = $1", [segs[1]])).rowCount === 1);
  if (!readable) return fnError(403, "You do not have access to this board", "forbidden");
  const url = signedObjectUrl(call.tenant, path, expires);
  const rest = url.slice(url.indexOf("/", "http://".length));
  switch (call.tenant.settings.signedUrlMode) {
    case "otherHost":
      return json(200, { url: `http://elsewhere.example${rest}` });
    case "ipLiteral":
      return json(200, { url: `http://127.0.0.1:${service.apiPort}${rest}` });
    case "noHost":
      return json(200, { url: rest });
    case "otherScheme":
      return json(200, { url: url.replace(/^http:/, "ftp:") });
    case "urlMissing":
      return json(200, { signedUrl: url });
    case "urlNotString":
      return json(200, { url: 42 });
    case "urlTwice":
      return raw(200, `{"url":${JSON.stringify(url)},"url":${JSON.stringify(url)}}`, [["Content-Type", "application/json"]]);
  }
  return json(200, { url });
});

// The account's own functions are the deployable files, served behind the stand-in's gateway.
serveFunctionFile("delete-my-data", deleteMyDataHandler);
serveFunctionFile("export-my-data", exportMyDataHandler);
serveFunctionFile("cancel-deletion", cancelDeletionHandler);
