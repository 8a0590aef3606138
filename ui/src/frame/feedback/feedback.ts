// Feedback reports: the draft, its checks, the report body, system information, sending to the
// support service's function, and the mail draft used when sending is impossible or fails.
import { errorMessageOf } from "../../platform/errors";
import { createLogger } from "../../platform/logger";

export const CATEGORIES = [
  { id: "bug", label: "Bug" },
  { id: "feature", label: "Feature request" },
  { id: "question", label: "Question" },
  { id: "other", label: "Other" },
] as const;
export type Category = (typeof CATEGORIES)[number]["id"];
export const categoryLabel = (c: Category) => CATEGORIES.find((x) => x.id === c)!.label;

export const LIMITS = { message: 4000, steps: 2000, expected: 2000, email: 254 } as const;

export interface FeedbackDraft {
  category: Category;
  message: string;
  stepsToReproduce: string;
  expectedResult: string;
  email: string;
  mayContact: boolean;
  includeSystemInfo: boolean;
}

export function newDraft(email: string | null, initial: Partial<FeedbackDraft> = {}): FeedbackDraft {
  return {
    category: "question",
    message: "",
    stepsToReproduce: "",
    expectedResult: "",
    email: email ?? "",
    mayContact: true,
    includeSystemInfo: false,
    ...initial,
  };
}

export type SystemInfo = Record<string, string | number | boolean>;

export interface FeedbackReport {
  category: Category;
  message: string;
  website: "";
  stepsToReproduce?: string;
  expectedResult?: string;
  email?: string;
  mayContact?: true;
  systemInfo?: SystemInfo;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// The problem that stops sending, or null.
export function draftProblem(d: FeedbackDraft): string | null {
  if (d.message.trim().length === 0) return "Please tell us what happened before sending.";
  if (d.message.length > LIMITS.message) return `That message is too long. Please keep it under ${LIMITS.message} characters.`;
  if (d.email.trim().length > 0 && !EMAIL.test(d.email.trim())) return "That email address does not look right. Fix it, or clear it to report anonymously.";
  return null;
}

export function buildReport(d: FeedbackDraft, systemInfo: SystemInfo | null): FeedbackReport {
  const report: FeedbackReport = { category: d.category, message: d.message.trim(), website: "" };
  if (d.category === "bug") {
    const steps = d.stepsToReproduce.trim();
    const expected = d.expectedResult.trim();
    if (steps) report.stepsToReproduce = steps;
    if (expected) report.expectedResult = expected;
  }
  const email = d.email.trim().toLowerCase();
  if (email && d.mayContact) {
    report.email = email;
    report.mayContact = true;
  }
  if (d.includeSystemInfo && systemInfo) report.systemInfo = systemInfo;
  return report;
}

// ---- system information ----

const OS_NAMES: Record<string, string> = { linux: "Linux", windows: "Windows", macos: "macOS", darwin: "macOS", android: "Android", ios: "iOS" };

function count(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return 0;
  return Math.min(10_000_000, Math.max(0, Math.round(v)));
}

export function archOf(ua: string): string | undefined {
  if (/aarch64|arm64/i.test(ua)) return "arm64";
  if (/x86_64|Win64|x64|WOW64|amd64/i.test(ua)) return "x86_64";
  if (/i686|i386|x86/i.test(ua)) return "x86";
  return undefined;
}

function osFromUserAgent(ua: string): string | undefined {
  if (/android/i.test(ua)) return "Android";
  if (/iphone|ipad|ios/i.test(ua)) return "iOS";
  if (/mac os/i.test(ua)) return "macOS";
  if (/windows/i.test(ua)) return "Windows";
  if (/linux/i.test(ua)) return "Linux";
  return undefined;
}

export interface SystemFacts {
  appVersion: string | null;
  signedIn: boolean;
  boardCount: unknown;
  imageCount: unknown;
  os: string | null;
  userAgent: string;
  language: string;
}

export function systemInfoOf(f: SystemFacts): SystemInfo {
  const info: SystemInfo = { platform: "desktop" };
  if (f.appVersion && f.appVersion.trim()) info.appVersion = f.appVersion;
  info.syncEnabled = f.signedIn;
  info.boardCount = count(f.boardCount);
  info.imageCount = count(f.imageCount);
  const os = (f.os && OS_NAMES[f.os.toLowerCase()]) || osFromUserAgent(f.userAgent);
  if (os) info.os = os;
  info.userAgent = f.userAgent.slice(0, 400);
  const arch = archOf(f.userAgent);
  if (arch) info.arch = arch;
  const locale = f.language.trim();
  if (locale) info.locale = locale;
  return info;
}

// ---- sending ----

export type FeedbackFailureKind = "offline" | "rate-limited" | "server" | "rejected";

export class FeedbackSendError extends Error {
  constructor(
    readonly kind: FeedbackFailureKind,
    message: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = "FeedbackSendError";
  }
}

export const NO_ENDPOINT = "This build has no cloud endpoint configured, so the form cannot send.";

export function feedbackEndpoint(baseUrl: string): string | null {
  const base = baseUrl.trim().replace(/\/+$/, "");
  return base ? `${base}/functions/v1/submit-feedback` : null;
}

// Posts one report. No cookies and no authorisation travel with it: the report is anonymous
// unless the user gave an address.
export async function postFeedback(endpoint: string, report: FeedbackReport, fetcher: typeof fetch = fetch): Promise<void> {
  let res: Response;
  try {
    res = await fetcher(endpoint, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      credentials: "omit",
      body: JSON.stringify(report),
    });
  } catch (e) {
    throw new FeedbackSendError("offline", errorMessageOf(e, "") || "Could not reach the server");
  }
  let reply: unknown = null;
  try {
    reply = await res.json();
  } catch {
    reply = null;
  }
  if (!res.ok) {
    const field = reply && typeof reply === "object" ? (reply as { error?: unknown }).error : undefined;
    const message = typeof field === "string" && field ? field : `Request failed (${res.status})`;
    const kind: FeedbackFailureKind = res.status === 429 ? "rate-limited" : res.status >= 500 ? "server" : "rejected";
    throw new FeedbackSendError(kind, message, res.status);
  }
  if (!reply || typeof reply !== "object" || (reply as { success?: unknown }).success !== true) {
    throw new FeedbackSendError("server", "The server did not confirm your report was received.", res.status);
  }
}

export const FAILURE_TEXT: Record<FeedbackFailureKind, string> = {
  offline: "We could not reach the server. Your message is still here, so you can email it instead:",
  "rate-limited": "That is a few reports in a short time, so the server asked us to wait. You can email it instead:",
  server: "Something went wrong on our side. Your message is still here, so you can email it instead:",
  rejected: "The server would not accept that report. You can email it instead:",
};
export const failureText = (e: unknown) => FAILURE_TEXT[e instanceof FeedbackSendError ? e.kind : "offline"];

// ---- mail draft ----

export const MAILTO_LIMIT = 1800;
export const TRIM_MARKER = "[...trimmed to fit your mail app. Paste the rest from the form.]";

const enc = (s: string) => encodeURIComponent(s).replace(/\+/g, "%2B");

// System information goes into the draft only when the user switched it on.
export function mailBody(d: FeedbackDraft, systemInfo: SystemInfo | null): string {
  const parts = [d.message];
  if (d.category === "bug" && d.stepsToReproduce.trim()) parts.push("Steps to reproduce:\n" + d.stepsToReproduce);
  if (d.category === "bug" && d.expectedResult.trim()) parts.push("What I expected:\n" + d.expectedResult);
  if (d.includeSystemInfo && systemInfo)
    parts.push(
      Object.entries(systemInfo)
        .map(([k, v]) => `${k}: ${v}`)
        .join("\n"),
    );
  return parts.join("\n\n");
}

export function mailtoUrl(address: string, d: FeedbackDraft, systemInfo: SystemInfo | null): string {
  const subject = `Tobrel ${categoryLabel(d.category)}`;
  const body = mailBody(d, systemInfo);
  const make = (b: string) => `mailto:${address}?subject=${enc(subject)}&body=${enc(b)}`;
  const whole = make(body);
  if (whole.length <= MAILTO_LIMIT) return whole;
  const withMarker = (n: number) => make(body.slice(0, n) + "\n\n" + TRIM_MARKER);
  if (withMarker(0).length > MAILTO_LIMIT) return `mailto:${address}`;
  // The longest prefix that fits, found by halving.
  let lo = 0;
  let hi = body.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (withMarker(mid).length <= MAILTO_LIMIT) lo = mid;
    else hi = mid - 1;
  }
  return withMarker(lo);
}

const log = createLogger("DesktopFeedbackAdapter");

export interface FeedbackEnv {
  baseUrl: () => string;
  // The back end's own address (its environment over its built-in one), which wins over the
  // page's build setting once known: the report goes where the rest of the cloud traffic goes.
  backendBaseUrl?: () => Promise<string>;
  email: () => string | null;
  facts: () => Promise<SystemFacts>;
  copyText: (text: string) => Promise<void>;
  openUrl: (url: string) => Promise<void>;
  fetcher?: typeof fetch;
}

export class DesktopFeedbackAdapter {
  private backendBase: string | null = null;
  constructor(private env: FeedbackEnv) {}
  private base(): string {
    return this.backendBase || this.env.baseUrl();
  }
  // Asks the back end for its address; a failure keeps the build setting.
  async resolveEndpoint(): Promise<void> {
    if (!this.env.backendBaseUrl) return;
    try {
      this.backendBase = (await this.env.backendBaseUrl()).trim();
    } catch {
      this.backendBase = null;
    }
  }
  get unavailableReason(): string | null {
    return feedbackEndpoint(this.base()) ? null : NO_ENDPOINT;
  }
  get currentUserEmail(): string | null {
    return this.env.email();
  }
  async send(report: FeedbackReport): Promise<void> {
    if (this.backendBase === null) await this.resolveEndpoint();
    const endpoint = feedbackEndpoint(this.base());
    if (!endpoint) throw new FeedbackSendError("offline", NO_ENDPOINT);
    await postFeedback(endpoint, report, this.env.fetcher ?? fetch.bind(globalThis));
  }
  copyText(text: string): Promise<void> {
    return this.env.copyText(text);
  }
  openUrl(url: string): Promise<void> {
    return this.env.openUrl(url);
  }
  async collectSystemInfo(): Promise<SystemInfo> {
    const facts = await this.env.facts();
    return systemInfoOf(facts);
  }
  static logVersionFailure(e: unknown): void {
    log.debug("Could not read the app version for a feedback report", e);
  }
}
