// Sharing functions: named shares (manage-board-shares), share links (create-share-link) and the
// web side's opening of a link (open-share-link, for tests), each the deployable function file
// served behind the stand-in's gateway.
import { createShareLinkHandler } from "../../supabase/functions/create-share-link/index.ts";
import { manageBoardSharesHandler } from "../../supabase/functions/manage-board-shares/index.ts";
import { openShareLinkFunction } from "../../supabase/functions/open-share-link/index.ts";
import { serveFunctionFile } from "./edge.ts";
import { publicFunctions } from "./functions.ts";

serveFunctionFile("manage-board-shares", manageBoardSharesHandler);
serveFunctionFile("create-share-link", createShareLinkHandler);
serveFunctionFile("open-share-link", openShareLinkFunction);
publicFunctions.add("open-share-link");
