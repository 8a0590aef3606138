// The frame's start-up work: the share-link base, the updater's save before a restart and the
// error screen's report button.
import { invoke } from "../../platform/bridge";
import { flushBeforeRestart } from "../boards/autoSave";
import { createElement } from "react";
import { setReportProblemScreen } from "../ErrorBoundary";
import { FeedbackDialog } from "../feedback/FeedbackDialog";
import { FRAME_SETTINGS } from "../frameSettings";
import { addAppJob } from "../jobs";
import { setBeforeRestart } from "../updater/updaterStore";
import { frameBoards } from "./frameBoards";

export let shareBaseUrl = FRAME_SETTINGS.webAppUrl;

let started = false;
// Editors commit and pending saves flush before the updater restarts the application; edits that
// could not be written stop the restart.
setBeforeRestart(() => flushBeforeRestart(frameBoards()));

addAppJob({
  name: "share-base-url",
  start() {
    // The development checks run effects twice; the lookup happens once per page.
    if (started) return;
    started = true;
    invoke("get_share_base_url").then(
      (url) => {
        if (url) shareBaseUrl = url;
      },
      () => {},
    );
  },
});

setReportProblemScreen((draft, onClose) => createElement(FeedbackDialog, { open: true, onOpenChange: (open: boolean) => !open && onClose(), initial: draft }));
