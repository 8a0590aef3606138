// The account screens plug into the frame: the signed-in id behind the viewer seam, the sign-in
// status check among the frame's jobs, and their slots.
import { addAppJob } from "../frame/jobs";
import "./auth/authStore";
import { checkAuthStatus } from "./auth/desktopAuth";
import { UserMenu } from "./auth/UserMenu";
import { registerSlot } from "../frame/shell/slots";

addAppJob(
  {
    name: "auth-status",
    start() {
      checkAuthStatus().catch((e) => console.error("[App] Auth status check failed:", e));
    },
  },
  "sidebar-width",
);

registerSlot("accountMenu", UserMenu);
