import { hasShellBridge } from "./rawBridge";

export type OsName = "windows" | "macos" | "linux" | "unknown";

export interface PlatformInfo {
  platform: "desktop" | "web";
  isDesktop: boolean;
  isWeb: boolean;
  isShell: boolean;
  os: OsName;
  supportsCloudSync: boolean;
  supportsLocalFileSystem: boolean;
}

export function osFromUserAgent(userAgent: string): OsName {
  const ua = userAgent.toLowerCase();
  if (ua.includes("win")) return "windows";
  if (ua.includes("mac")) return "macos";
  if (ua.includes("linux")) return "linux";
  return "unknown";
}

export function platformInfo(): PlatformInfo {
  const isDesktop = hasShellBridge();
  return {
    platform: isDesktop ? "desktop" : "web",
    isDesktop,
    isWeb: !isDesktop,
    isShell: isDesktop,
    os: osFromUserAgent(typeof navigator === "undefined" ? "" : navigator.userAgent),
    supportsCloudSync: true,
    supportsLocalFileSystem: isDesktop,
  };
}

// The platform does not change while the page lives, so there is nothing to subscribe to.
export function usePlatform(): PlatformInfo {
  return platformInfo();
}
