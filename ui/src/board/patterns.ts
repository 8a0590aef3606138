// The text patterns of the element schema, shared with its hand-written fast path.
export const HEX_COLOR_REGEX = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
export const SIDE_ANCHOR_REGEX = /^(top|right|bottom|left)-([1-9]|1[0-5])$/;
export const FACE_ANCHOR_REGEX = /^face-([1-9]|1[0-5])-([1-9]|1[0-5])$/;
export const ROADMAP_REF_REGEX = /^RM-[0-9]{3,6}$/;

export const NAMED_ANCHORS = [
  "top-left", "top-center", "top-right",
  "right-top", "right-center", "right-bottom",
  "bottom-left", "bottom-center", "bottom-right",
  "left-top", "left-center", "left-bottom",
] as const;
