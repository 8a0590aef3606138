// Live collaboration in the frame: the header's avatars, which the composition root puts in their slot.
import type { SlotTable } from "../../frame/shell/slots";
import { PresenceAvatars } from "./PresenceAvatars";

export const PRESENCE_SLOTS: SlotTable = { presence: PresenceAvatars };
