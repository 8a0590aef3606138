// The frame's start-up work: the board tree's planner, the first board list, the share-link base
// and the error screen's report button.
import { invoke } from "../../platform/bridge";
import { planMove } from "../boardList/order";
import { setReportProblemHandler } from "../ErrorBoundary";
import { FRAME_SETTINGS } from "../frameSettings";
import { addAppJob } from "../jobs";
import { setMovePlanner } from "../stores/appStore";
import { frameBoards } from "./frameBoards";
import { shellUi } from "./shellUi";

setMovePlanner((boards, move, viewer) => planMove(boards, move, viewer).map((w) => ({ boardId: w.id, sortKey: w.sortKey })));

export let shareBaseUrl = FRAME_SETTINGS.webAppUrl;

let started = false;
addAppJob({
  name: "board-list",
  start() {
    // The development checks run effects twice; the list and the lookup happen once per page.
    if (started) return;
    started = true;
    frameBoards()
      .reloadBoardList("first appearance")
      .catch((e) => console.error("Failed to load boards:", e));
    invoke("get_share_base_url").then(
      (url) => {
        if (url) shareBaseUrl = url;
      },
      () => {},
    );
  },
});

setReportProblemHandler((draft) => shellUi.getState().openFeedback(draft));
