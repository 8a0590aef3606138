// Script copy of the scales for the few places that style inline (the canvas drop overlay and the
// shell background).
export const MOTION = { micro: 120, standard: 180, easing: "cubic-bezier(0.2, 0, 0, 1)" } as const;

const SANS = '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif';

export const TOKENS = {
  fonts: {
    display: `"Outfit", ${SANS}`,
    body: `"Inter", ${SANS}`,
    mono: '"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
  },
  fontSizes: { xs: ".75rem", sm: ".875rem", base: "1rem", lg: "1.125rem", xl: "1.25rem", "2xl": "1.5rem", "3xl": "1.875rem" },
  fontWeights: { light: 300, normal: 400, medium: 500, semibold: 600, bold: 700 },
  lineHeights: { tight: 1.25, normal: 1.5, relaxed: 1.625 },
  letterSpacing: { tight: "-.02em", normal: "0", wide: ".02em" },
  spacing: { 1: ".25rem", 2: ".5rem", 3: ".75rem", 4: "1rem", 5: "1.25rem", 6: "1.5rem", 8: "2rem", 10: "2.5rem", 12: "3rem", 14: "3.5rem", 16: "4rem" },
  radii: { sm: ".25rem", md: ".5rem", lg: ".75rem", xl: "1rem", full: "9999px" },
  layout: {
    sidebar: "240px",
    header: "56px",
    footer: "32px",
    footerPadding: "0 16px",
    footerButtonPadding: "4px 8px",
    footerFontSize: ".875rem",
    gap: "1rem",
    leftSectionMin: "120px",
    rightSectionMin: "60px",
  },
  zIndex: { base: 0, canvas: 1, sidebar: 10, header: 20, dropdown: 100, modal: 200, tooltip: 300, notification: 400 },
} as const;

const shadow = (alphas: number[]) => {
  const sizes = [[1, 2], [2, 4], [4, 8], [8, 16], [16, 32]];
  const names = ["xs", "sm", "md", "lg", "xl"];
  return Object.fromEntries(names.map((n, i) => [n, `0 ${sizes[i][0]}px ${sizes[i][1]}px rgba(0, 0, 0, ${alphas[i]})`]));
};

export const THEME_COLORS = {
  light: {
    canvas: "#f4f4f5", canvasSecondary: "#efeff1", canvasTertiary: "#e0e0e3", surface: "#fafafa", surfaceElevated: "#ffffff",
    surfaceHover: "#efeff1", surfaceActive: "#e0e0e3", textPrimary: "#18181b", textSecondary: "#484851", textTertiary: "#60606a",
    textInverse: "#ffffff", borderLight: "#efeff1", borderMedium: "#e0e0e3", borderStrong: "#c9c9ce",
    success: "#16A34A", successLight: "#F0FDF4", warning: "#EA580C", warningLight: "#FFF7ED", error: "#DC2626", errorLight: "#FEF2F2",
    info: "#0891B2", infoLight: "#ECFEFF", hoverOverlay: "rgba(0, 0, 0, 0.04)", activeOverlay: "rgba(0, 0, 0, 0.08)",
    dropOverlay: "rgba(0, 0, 0, 0.75)", grid: "rgba(0, 0, 0, 0.11)", gridMajor: "rgba(0, 0, 0, 0.12)",
    primary: "#2c7a7b", selection: "#2c7a7b", selectionBg: "rgba(44, 122, 123, 0.15)",
    shadows: shadow([0.04, 0.06, 0.08, 0.1, 0.12]),
  },
  dark: {
    canvas: "#13150f", canvasSecondary: "#1a1c17", canvasTertiary: "#22251e", surface: "#1e211b", surfaceElevated: "#272922",
    surfaceHover: "#272922", surfaceActive: "#2e312a", textPrimary: "#edeeeb", textSecondary: "#bbbbbb", textTertiary: "#9a9c95",
    textInverse: "#18181b", borderLight: "#2a2a2a", borderMedium: "#404040", borderStrong: "#5a5a5a",
    success: "#22C55E", successLight: "#1A3325", warning: "#F97316", warningLight: "#3D2615", error: "#EF4444", errorLight: "#3D1F1F",
    info: "#06B6D4", infoLight: "#1A3744", hoverOverlay: "rgba(255, 255, 255, 0.05)", activeOverlay: "rgba(255, 255, 255, 0.1)",
    dropOverlay: "rgba(0, 0, 0, 0.75)", grid: "rgba(255, 255, 255, 0.09)", gridMajor: "rgba(255, 255, 255, 0.13)",
    primary: "#64afaf", selection: "#64afaf", selectionBg: "rgba(100, 175, 175, 0.15)",
    shadows: shadow([0.4, 0.5, 0.6, 0.7, 0.8]),
  },
} as const;
