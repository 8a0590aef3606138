// The storage function upload-to-wasabi is the deployable file, served behind the stand-in's
// gateway over the tenant's area of the object store. The tenant's test settings reach it as the
// function's own settings (largeUploads as UPLOAD_MAX_BYTES, single and multipart plans as
// UPLOAD_PLAN); the plan-shape faults (presignMode) and completeUnsupported bend its answers here.
import { uploadToWasabiHandler } from "../../supabase/functions/upload-to-wasabi/index.ts";
import { serveFunctionFile } from "./edge.ts";
import { functions, fnError } from "./functions.ts";
import type { FunctionCall } from "./functions.ts";
import { signedObjectUrl, uploadRecord } from "./objects.ts";
import { Reply, json } from "./reply.ts";

serveFunctionFile("upload-to-wasabi", uploadToWasabiHandler);
const uploadFile = functions.get("upload-to-wasabi")!;

// complete of an upload that is otherwise completable answers image_unsupported.
async function refusedCompletion(call: FunctionCall): Promise<Reply | null> {
  const { path, board_id, content_type } = call.input;
  if (call.input.mode !== "complete" || !call.tenant.settings.completeUnsupported || typeof path !== "string") return null;
  const rec = await uploadRecord(call.tenant, "path", path);
  if (!rec || rec.board_id !== board_id || rec.presigned_by !== String(call.claims.sub) || rec.content_type !== content_type || rec.completed_at) return null;
  return fnError(400, "The image format is not supported", "image_unsupported");
}

functions.set("upload-to-wasabi", async (call) => {
  const refused = await refusedCompletion(call);
  if (refused) return refused;
  const reply = await uploadFile(call);
  const mode = call.tenant.settings.presignMode;
  if (call.input.mode !== "presign" || reply.status !== 200 || !mode) return reply;
  let plan = JSON.parse(Buffer.from(reply.body).toString("utf8")) as Record<string, unknown>;
  // Plan-shape faults, for the client's checks of the plan.
  switch (mode) {
    case "both":
      plan.upload_url = signedObjectUrl(call.tenant, String(plan.path), 3600, "PUT", [["content-type", String(call.input.content_type)]]);
      break;
    case "wrongSum":
      if (Array.isArray(plan.part_sizes)) (plan.part_sizes as number[])[(plan.part_sizes as number[]).length - 1] += 1;
      break;
    case "mismatchedLengths":
      if (Array.isArray(plan.part_sizes)) plan.part_sizes = [...(plan.part_sizes as number[]), 1];
      break;
    case "emptyParts":
      if (plan.upload_id) plan = { ...plan, part_urls: [], part_sizes: [] };
      break;
    case "partUrlsNull":
      plan.part_urls = null;
      break;
    case "neither":
      delete plan.upload_url;
      delete plan.upload_id;
      break;
    case "noPath":
      delete plan.path;
      break;
  }
  return json(200, plan);
});
