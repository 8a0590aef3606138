// Live collaboration in the frame: the header's avatars.
import { registerSlot } from "../../frame/shell/slots";
import { PresenceAvatars } from "./PresenceAvatars";

registerSlot("presence", PresenceAvatars);
