// Edge functions of the account and of signed downloads: the deployable files, served behind the
// stand-in's gateway.
import { cancelDeletionHandler } from "../../supabase/functions/cancel-deletion/index.ts";
import { deleteMyDataHandler } from "../../supabase/functions/delete-my-data/index.ts";
import { exportMyDataHandler } from "../../supabase/functions/export-my-data/index.ts";
import { getSignedUrlHandler } from "../../supabase/functions/get-signed-url/index.ts";
import { serveFunctionFile } from "./edge.ts";
import { functions } from "./functions.ts";
import { json, raw } from "./reply.ts";
import { service } from "./service.ts";

// get-signed-url is the deployable file; the stand-in's reply modes (signedUrlMode) then bend a
// successful answer for the client's tests.
serveFunctionFile("get-signed-url", getSignedUrlHandler);
const signedUrlFile = functions.get("get-signed-url")!;
functions.set("get-signed-url", async (call) => {
  const reply = await signedUrlFile(call);
  const mode = call.tenant.settings.signedUrlMode;
  if (!mode || reply.status !== 200) return reply;
  const url = String(JSON.parse(Buffer.from(reply.body).toString("utf8")).url);
  const rest = url.slice(url.indexOf("/", "http://".length));
  switch (mode) {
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
  return reply;
});

// The account's own functions are the deployable files, served behind the stand-in's gateway.
serveFunctionFile("delete-my-data", deleteMyDataHandler);
serveFunctionFile("export-my-data", exportMyDataHandler);
serveFunctionFile("cancel-deletion", cancelDeletionHandler);
