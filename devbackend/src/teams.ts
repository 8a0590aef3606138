// Team functions: manage-team (the team and its members) and manage-team-boards (the boards the
// team shares, its trash), each the deployable function file served behind the stand-in's gateway.
import { manageTeamBoardsHandler } from "../../supabase/functions/manage-team-boards/index.ts";
import { manageTeamHandler } from "../../supabase/functions/manage-team/index.ts";
import { serveFunctionFile } from "./edge.ts";

serveFunctionFile("manage-team", manageTeamHandler);
serveFunctionFile("manage-team-boards", manageTeamBoardsHandler);
