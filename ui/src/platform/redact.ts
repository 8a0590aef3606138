// Log text that leaves the page for the log file never carries secrets: values under secret-like
// keys are replaced, query strings of addresses become "?<redacted>", and share-link tokens are cut.

export const REDACTED = "<redacted>";

const SECRET_KEY =
  /^(access[_-]?token|refresh[_-]?token|id[_-]?token|provider[_-]?token|token|password|passwd|secret|client[_-]?secret|api[_-]?key|apikey|authorization|cookie|set-cookie|x-tobrel-key)$/i;

export function isSecretKey(key: string): boolean {
  return SECRET_KEY.test(key);
}

// Secret-like keys as they appear in text: "key": "value", key=value, key: value.
const KEY_NAMES =
  "access[_-]?token|refresh[_-]?token|id[_-]?token|provider[_-]?token|token|password|passwd|secret|client[_-]?secret|api[_-]?key|apikey|authorization|cookie|x-tobrel-key";
const QUOTED_PAIR = new RegExp(`("(?:${KEY_NAMES})"\\s*:\\s*)"(?:[^"\\\\]|\\\\.)*"`, "gi");
const PLAIN_PAIR = new RegExp(`(\\b(?:${KEY_NAMES})\\b\\s*[=:]\\s*)(?:Bearer\\s+)?[^\\s"',;&}\\]]+`, "gi");
const BEARER = /\bBearer\s+[A-Za-z0-9._~+/=-]+/g;
const URL_QUERY = /([a-z][a-z0-9+.-]*:\/\/[^\s"'<>?#]*)\?[^\s"'<>#]*/gi;
const SHARE_TOKEN = /(\/shared\/)[^\s"'<>?#/]+/g;

export function redactText(text: string): string {
  return text
    .replace(URL_QUERY, `$1?${REDACTED}`)
    .replace(SHARE_TOKEN, `$1${REDACTED}`)
    .replace(QUOTED_PAIR, `$1"${REDACTED}"`)
    .replace(BEARER, `Bearer ${REDACTED}`)
    .replace(PLAIN_PAIR, (whole, head: string) => (whole.slice(head.length).startsWith(REDACTED) ? whole : head + REDACTED));
}
