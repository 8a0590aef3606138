// The frame's start-up work: the share-link base.
import { invoke } from "../../platform/bridge";
import { FRAME_SETTINGS } from "../frameSettings";
import type { AppJob } from "../jobs";

export let shareBaseUrl = FRAME_SETTINGS.webAppUrl;

let started = false;

export const shareBaseUrlJob: AppJob = {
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
};
