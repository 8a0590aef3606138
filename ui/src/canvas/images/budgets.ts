// Byte budgets of the decoded-image caches, scaled by the device memory the browser reports.
const MIB = 1024 * 1024;
export const BASE_BUDGETS = { full: 256 * MIB, thumb: 128 * MIB, main: 256 * MIB, mip: 64 * MIB } as const;
export const MIP_BUDGET_FLOOR = 32 * MIB; // eight bitmaps of 1024 × 1024
export const MIP_BUDGET_CAP = 64 * MIB;

export interface ImageBudgets {
  full: number;
  thumb: number;
  main: number;
  // What the bitmap cache may hold (already clamped to [32, 64] MiB).
  mip: number;
}

function reportedMemory(): unknown {
  return typeof navigator !== "undefined" ? (navigator as Navigator & { deviceMemory?: unknown }).deviceMemory : undefined;
}

export function memoryScale(deviceMemory: unknown): number {
  if (typeof deviceMemory !== "number" || !Number.isFinite(deviceMemory) || deviceMemory <= 0) return 1;
  if (deviceMemory >= 8) return 1;
  if (deviceMemory >= 4) return 1 / 2;
  if (deviceMemory >= 2) return 1 / 4;
  return 1 / 8;
}

export function imageBudgets(deviceMemory: unknown = reportedMemory()): ImageBudgets {
  const s = memoryScale(deviceMemory);
  const scaled = (n: number) => Math.floor(n * s);
  return {
    full: scaled(BASE_BUDGETS.full),
    thumb: scaled(BASE_BUDGETS.thumb),
    main: scaled(BASE_BUDGETS.main),
    mip: Math.min(MIP_BUDGET_CAP, Math.max(scaled(BASE_BUDGETS.mip), MIP_BUDGET_FLOOR)),
  };
}
