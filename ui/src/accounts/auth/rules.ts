// The account screens' rules and texts: the password and e-mail checks, the mapping of sign-in
// failures to what the forms show, the browser sign-in providers and their failure texts, and the
// reduction of any server text to plain, short text.

export const PASSWORD_MIN_LENGTH = 12;

export const PASSWORD_RULES: readonly { test: (p: string) => boolean; message: string; label: string }[] = [
  {
    test: (p) => p.length >= PASSWORD_MIN_LENGTH,
    message: `Password must be at least ${PASSWORD_MIN_LENGTH} characters`,
    label: `At least ${PASSWORD_MIN_LENGTH} characters`,
  },
  { test: (p) => /[A-Z]/.test(p), message: "Password must contain at least one uppercase letter", label: "One uppercase letter" },
  { test: (p) => /[a-z]/.test(p), message: "Password must contain at least one lowercase letter", label: "One lowercase letter" },
  { test: (p) => /[0-9]/.test(p), message: "Password must contain at least one number", label: "One number" },
];

// The first failing password rule's text, or null when the password passes.
export function passwordProblem(password: string): string | null {
  return PASSWORD_RULES.find((r) => !r.test(password))?.message ?? null;
}

const EMAIL = /^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$/;

export function isValidEmail(email: string): boolean {
  return email.length > 0 && !/\s/.test(email) && EMAIL.test(email);
}

export function displayNameOf(email: string): string {
  const at = email.indexOf("@");
  return at < 0 ? email : email.slice(0, at);
}

const MAX_SHOWN = 200;
const CUT_AT = 197;

function cut(text: string): string {
  return text.length > MAX_SHOWN ? text.slice(0, CUT_AT) + "..." : text;
}

// Server texts are shown as text, never as markup: tags removed, control characters replaced by
// blanks, and cut as the form errors are cut.
export function plainServerText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return cut(text.replace(/<[^>]*>/g, "").replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim());
}

export const CONNECTION_TEXT = "Connection error. Please check your internet and try again.";

const AUTH_ERRORS: readonly [string, string][] = [
  ["Invalid login credentials", "Invalid email or password"],
  ["invalid_credentials", "Invalid email or password"],
  ["Email not confirmed", "Please check your email to confirm your account"],
  ["Request rate limit reached", "Too many attempts. Please try again in a few minutes."],
  ["rate_limit_exceeded", "Too many attempts. Please try again in a few minutes."],
  ["Unable to validate email address", "Please enter a valid email address"],
  ["User already registered", "An account with this email already exists"],
  ["Email rate limit exceeded", "Too many attempts. Please try again later."],
  ["Network request failed", CONNECTION_TEXT],
  ["fetch failed", CONNECTION_TEXT],
];

// What a sign-in or sign-up form shows for a failure text.
export function mapAuthError(error: string | null | undefined): string {
  if (error == null) return "";
  const text = error.replace(/<[^>]*>/g, "");
  const lower = text.toLowerCase();
  const hit = AUTH_ERRORS.find(([key]) => lower.includes(key.toLowerCase()));
  return hit ? hit[1] : plainServerText(text);
}

export interface ProviderInfo {
  key: string;
  label: string;
}
export const OAUTH_PROVIDERS: readonly ProviderInfo[] = [{ key: "google", label: "Google" }];

const PROVIDER_CODE_TEXTS: Record<string, string> = {
  signup_disabled: "New sign-ups are currently disabled.",
  user_banned: "This account has been suspended.",
  provider_email_needs_verification: "Please verify your email address with the provider, then try again.",
  email_address_not_authorized: "This email address is not allowed to sign in.",
};
const PROVIDER_FALLBACK = "Could not sign in with that provider. Please try again.";

export function providerErrorText(error: string, code: string): string {
  if (code && Object.prototype.hasOwnProperty.call(PROVIDER_CODE_TEXTS, code)) return PROVIDER_CODE_TEXTS[code];
  if (error === "access_denied") return "Sign-in was cancelled.";
  return PROVIDER_FALLBACK;
}

export interface AuthResult {
  success: boolean;
  error?: string;
}

// A browser sign-in failure text by its leading code.
export function mapOAuthError(text: string): AuthResult {
  if (text.startsWith("OAUTH_CANCELLED")) return { success: false };
  if (text.startsWith("OAUTH_ACCOUNT_MISMATCH"))
    return {
      success: false,
      error: "You signed in with a different account, so nothing was changed. Sign in again with the account you are using here.",
    };
  if (text.startsWith("OAUTH_TIMEOUT")) return { success: false, error: "Sign-in timed out. Please try again." };
  if (text.startsWith("OAUTH_PROVIDER_ERROR:")) {
    const [error = "", code = ""] = text.slice("OAUTH_PROVIDER_ERROR:".length).split(":");
    return { success: false, error: providerErrorText(error, code) };
  }
  return { success: false, error: plainServerText(text) };
}

export const SESSION_EXPIRED_TEXT = "Your session has expired. Please sign in again.";
export const KEYRING_TEXT = "Secure storage is unavailable. On Linux, install gnome-keyring or KWallet to enable cloud sync.";

// What a failed status check tells the user: the secret store and the connection by name, the
// expired session only when the session is what failed.
export function statusFailureText(text: string): string {
  if (text.startsWith("PLATFORM_KEYRING_UNAVAILABLE:")) return KEYRING_TEXT;
  const lower = text.toLowerCase();
  if (
    lower.includes("could not reach") ||
    lower.includes("network request failed") ||
    lower.includes("fetch failed") ||
    lower.includes("timed out") ||
    lower.includes("connection")
  )
    return CONNECTION_TEXT;
  if (
    text.startsWith("REAUTH_REQUIRED") ||
    lower.includes("session") ||
    lower.includes("not authenticated") ||
    lower.includes("refresh token") ||
    lower.includes("invalid_grant")
  )
    return SESSION_EXPIRED_TEXT;
  return plainServerText(text);
}

// A failure that only means the page runs without the desktop shell's bridge.
export function isWithoutShell(text: string): boolean {
  return text.includes("not a function") || text.includes("__TOBREL_BRIDGE__") || text.includes("application bridge is not available");
}

export function failureText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
