// Canvas theme colours, one set per theme.
import type { ThemeName } from "./colors";

export interface CanvasThemeColors {
  canvasBackground: string;
  grid: string;
  gridMajor: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
  surface: string;
  surfaceSecondary: string;
  borderLight: string;
  borderMedium: string;
  selection: string;
  primary: string;
  selectionBackground: string;
  error: string;
  success: string;
  handleFill: string;
  rotationHandle: string;
}

export const CANVAS_THEMES: Record<ThemeName, CanvasThemeColors> = {
  light: {
    canvasBackground: "#FAFAF9",
    grid: "rgba(0, 0, 0, 0.11)",
    gridMajor: "rgba(0, 0, 0, 0.12)",
    textPrimary: "#1A1A1A",
    textSecondary: "#737373",
    textMuted: "#A3A3A3",
    surface: "#FFFFFF",
    surfaceSecondary: "#F5F5F5",
    borderLight: "rgba(0, 0, 0, 0.1)",
    borderMedium: "rgba(0, 0, 0, 0.2)",
    selection: "#2c7a7b",
    primary: "#2c7a7b",
    selectionBackground: "rgba(44, 122, 123, 0.15)",
    error: "#DC2626",
    success: "#22C55E",
    handleFill: "#FFFFFF",
    rotationHandle: "#28a745",
  },
  dark: {
    canvasBackground: "#121314",
    grid: "rgba(255, 255, 255, 0.09)",
    gridMajor: "rgba(255, 255, 255, 0.13)",
    textPrimary: "#EDEEEB",
    textSecondary: "#A3A3A3",
    textMuted: "#737373",
    surface: "#1E211B",
    surfaceSecondary: "#1A1C17",
    borderLight: "rgba(255, 255, 255, 0.1)",
    borderMedium: "rgba(255, 255, 255, 0.2)",
    selection: "#64afaf",
    primary: "#64afaf",
    selectionBackground: "rgba(100, 175, 175, 0.15)",
    error: "#EF4444",
    success: "#4ADE80",
    handleFill: "#FFFFFF",
    rotationHandle: "#28a745",
  },
};
