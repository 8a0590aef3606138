// Build settings of the frame. The backend address is the page's own copy of the back end's
// (empty in a build without a cloud endpoint); a build sets it with VITE_TOBREL_BACKEND_URL.
const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};

export const FRAME_SETTINGS = {
  backendBaseUrl: env.VITE_TOBREL_BACKEND_URL ?? "",
  // The backend's publishable key (public), for the realtime connection.
  backendAnonKey: env.VITE_TOBREL_BACKEND_ANON_KEY ?? "",
  supportEmail: env.VITE_TOBREL_SUPPORT_EMAIL ?? "support@tobrel.app",
  webAppUrl: env.VITE_TOBREL_WEB_APP_URL ?? "https://app.tobrel.app",
  // Where published boards are served, as "{publicSiteUrl}/b/{slug}".
  publicSiteUrl: env.VITE_TOBREL_PUBLIC_SITE_URL ?? "https://tobrel.page",
  // Where the account is managed on the web (e-mail change and the like).
  webAccountUrl: env.VITE_TOBREL_WEB_ACCOUNT_URL ?? "https://app.tobrel.app/account",
  productName: "Tobrel",
  // Cursor and selection messages this window's realtime connection sends per second at most.
  realtimeBroadcastsPerSecond: Number(env.VITE_TOBREL_REALTIME_BROADCASTS_PER_SECOND) || 10,
};
