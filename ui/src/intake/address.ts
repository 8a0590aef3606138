// The rule for images that pasted HTML points to: HTTPS to a public host only. It is a check on
// the text of the address; the page's connection policy stays the real boundary, and the fetch
// refuses redirects so a public name cannot hand the request on to an inside one.

export type AddressCode = "INVALID_URL" | "INSECURE_PROTOCOL" | "PRIVATE_IP";
export type AddressVerdict = { ok: true; url: URL } | { ok: false; code: AddressCode; message: string };

const LOCAL_NAMES = new Set([
  "localhost",
  "localhost.localdomain",
  "localhost4",
  "localhost4.localdomain4",
  "localhost6",
  "localhost6.localdomain6",
  "local",
  "ip6-localhost",
  "ip6-loopback",
]);
// Public wildcard-DNS services whose names answer loopback or any embedded address, and the cloud
// instance-metadata names.
const INTERNAL_SUFFIXES = [
  "nip.io",
  "sslip.io",
  "xip.io",
  "localtest.me",
  "lvh.me",
  "vcap.me",
  "lacolhost.com",
  "traefik.me",
  "metadata.google.internal",
  "metadata.goog",
  "metadata.azure.com",
  "instance-data.ec2.internal",
];

function underSuffix(host: string): boolean {
  return INTERNAL_SUFFIXES.some((s) => host === s || host.endsWith("." + s));
}

// One IPv4 part as written: "0x..." hex, a leading 0 octal, else decimal.
function part(text: string): number | null {
  if (/^0x[0-9a-f]*$/i.test(text)) return text.length === 2 ? 0 : parseInt(text.slice(2), 16);
  if (/^0[0-7]*$/.test(text)) return parseInt(text, 8);
  if (/^[1-9][0-9]*$/.test(text)) return parseInt(text, 10);
  return null;
}

// The 32-bit value of an IPv4 host in any of the forms an address parser accepts, else null.
export function ipv4Value(host: string): number | null {
  const parts = host.split(".");
  if (parts.length > 4 || parts.some((p) => p.length === 0)) return null;
  const nums = parts.map(part);
  if (nums.some((n) => n === null)) return null;
  const v = nums as number[];
  const last = v[v.length - 1];
  const head = v.slice(0, -1);
  if (head.some((n) => n > 255)) return null;
  if (last >= 256 ** (5 - v.length)) return null;
  let value = 0;
  head.forEach((n, i) => (value += n * 256 ** (3 - i)));
  return value + last;
}

const inRange = (v: number, base: string, bits: number) => {
  const b = ipv4Value(base)!;
  const size = 2 ** (32 - bits);
  return v >= b && v < b + size;
};

export function isPrivateIpv4(v: number): boolean {
  return (
    v === 0 ||
    inRange(v, "127.0.0.0", 8) ||
    inRange(v, "10.0.0.0", 8) ||
    inRange(v, "172.16.0.0", 12) ||
    inRange(v, "192.168.0.0", 16) ||
    inRange(v, "169.254.0.0", 16)
  );
}

// Eight 16-bit groups of an IPv6 text, with an embedded dotted IPv4 tail; null when malformed.
function ipv6Groups(text: string): number[] | null {
  let t = text.replace(/%.*$/, "").toLowerCase();
  const dotted = /(\d+\.\d+\.\d+\.\d+)$/.exec(t);
  if (dotted) {
    const v = ipv4Value(dotted[1]);
    if (v === null) return null;
    t = t.slice(0, -dotted[1].length) + Math.floor(v / 65536).toString(16) + ":" + (v % 65536).toString(16);
  }
  const halves = t.split("::");
  if (halves.length > 2) return null;
  const read = (s: string) => (s.length === 0 ? [] : s.split(":").map((g) => (/^[0-9a-f]{1,4}$/.test(g) ? parseInt(g, 16) : NaN)));
  const left = read(halves[0]);
  const right = halves.length === 2 ? read(halves[1]) : [];
  if (left.some(isNaN) || right.some(isNaN)) return null;
  const missing = 8 - left.length - right.length;
  if (halves.length === 1 ? missing !== 0 : missing < 0) return null;
  return [...left, ...Array(halves.length === 2 ? missing : 0).fill(0), ...right];
}

export function isPrivateIpv6(text: string): boolean {
  const g = ipv6Groups(text);
  if (!g) return false;
  if (g.every((x) => x === 0)) return true; // ::
  if (g.slice(0, 7).every((x) => x === 0) && g[7] === 1) return true; // ::1
  if ((g[0] & 0xffc0) === 0xfe80) return true;
  if ((g[0] & 0xfe00) === 0xfc00) return true;
  if (g.slice(0, 5).every((x) => x === 0) && g[5] === 0xffff) return isPrivateIpv4(g[6] * 65536 + g[7]);
  return false;
}

export function isPrivateHost(hostname: string): boolean {
  const host = hostname.toLowerCase().replace(/\.$/, "");
  if (host.startsWith("[") && host.endsWith("]")) return isPrivateIpv6(host.slice(1, -1));
  if (LOCAL_NAMES.has(host) || host.includes("localhost") || underSuffix(host)) return true;
  const v = ipv4Value(host);
  return v !== null && isPrivateIpv4(v);
}

// The host as written in the address, before the parser normalises numeric forms.
function writtenHost(value: string, parsed: URL): string {
  const m = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/?#]*@)?(\[[^\]]*\]|[^:/?#]*)/i.exec(value.trim());
  return m ? m[1] : parsed.hostname;
}

export function checkImageAddress(value: string): AddressVerdict {
  if (!value || value.trim().length === 0) return { ok: false, code: "INVALID_URL", message: "URL is required" };
  let url: URL;
  try {
    url = new URL(value.trim());
  } catch {
    return { ok: false, code: "INVALID_URL", message: "Invalid URL format" };
  }
  if (url.protocol !== "https:") {
    return { ok: false, code: "INSECURE_PROTOCOL", message: `Only HTTPS URLs are allowed. Received protocol: ${url.protocol}` };
  }
  const written = writtenHost(value, url);
  if (isPrivateHost(written) || isPrivateHost(url.hostname)) {
    return { ok: false, code: "PRIVATE_IP", message: `URLs pointing to private/internal addresses are not allowed: ${written}` };
  }
  return { ok: true, url };
}
