

export const BODY_FONT = "Inter, sans-serif";
export const DISPLAY_FONT = "Outfit, sans-serif";
export const MONO_FONT = "JetBrains Mono, ui-monospace, SFMono-Regular, Menlo, monospace";

// A weight other than normal and bold (the titles use 600).
export const weightedFont = (size: number, weight: number, family: string = BODY_FONT) => `normal ${weight} ${size}px ${family}`;
