// Every failure of a publishing command as one error type: the server's code when it is one the
// screens know, its usage figures, and a message fit to show.
import { FRAME_SETTINGS } from "../../frame/frameSettings";
import { errorMessageOf } from "../../platform/errors";

export const UNREACHABLE = "The publish service could not be reached.";

export const PUBLICATION_TEXTS = {
  PUBLISH_QUOTA_FULL: "Your team has used all of its published boards. Unpublish one, or add a seat.",
  PUBLISH_SLUG_INVALID: "That address is not valid: use 3-63 lowercase letters, digits and hyphens.",
  PUBLISH_SLUG_RESERVED: "That address is reserved. Try another.",
  PUBLISH_SLUG_TAKEN: "That address is already taken. Try another.",
  PUBLISH_SLUG_RETIRED: "That address was used by another board recently and cannot be reused yet.",
  PUBLICATION_SUSPENDED: `This publication was suspended by Tobrel. Contact ${FRAME_SETTINGS.supportEmail}.`,
  PUBLISH_BOARD_HAS_NO_TEAM: "This board has no team, so there is no quota to publish it against. Share it with a team first.",
  PUBLICATION_NOT_FOUND: "This board no longer has a publication.",
  PUBLISH_IN_PROGRESS: "This board is already being published. Try again in a moment.",
  PUBLICATION_SLUG_CHANGED: "This board\u2019s address changed while it was being published. Try again.",
  PUBLICATION_PATH_INVALID:
    "Something went wrong while publishing this board. Nothing was changed \u2014 please try again, and contact support if it keeps happening.",
  PUBLICATION_NOT_LIVE: "This board is not published right now.",
  PUBLICATION_TOO_LARGE: "This board is too large to publish.",
  PUBLICATION_IMAGE_UNAVAILABLE: "One of this board\u2019s images could not be read, so nothing was published.",
  POINTER_STILL_LIVE: "The change was recorded, but the public address is still being served. Try again.",
  BOARD_NOT_FOUND: "This board could not be found.",
  RATE_LIMITED: "Too many publishing requests. Wait a few minutes and try again.",
} as const;
export type PublicationCode = keyof typeof PUBLICATION_TEXTS;

export const ADDRESS_TEXTS: Partial<Record<PublicationCode, string>> = {
  PUBLISH_SLUG_TAKEN: "That address is already taken. Try another.",
  PUBLISH_SLUG_RESERVED: "That address is reserved. Try another.",
  PUBLISH_SLUG_RETIRED: "That address was used by another board recently and cannot be reused yet. Try another.",
  PUBLISH_SLUG_INVALID: "3-63 characters: lowercase letters, digits and hyphens, not starting or ending with a hyphen.",
};

export function isAddressCode(code: PublicationCode | null): boolean {
  return !!code && code in ADDRESS_TEXTS;
}

const isKnown = (c: unknown): c is PublicationCode => typeof c === "string" && Object.prototype.hasOwnProperty.call(PUBLICATION_TEXTS, c);

export class PublicationError extends Error {
  readonly code: PublicationCode | null;
  readonly used: number | null;
  readonly quota: number | null;
  readonly seats: number | null;
  readonly cap: "images" | "size" | null;
  readonly sqlstate: string | null;
  constructor(message: string, fields: Partial<Pick<PublicationError, "code" | "used" | "quota" | "seats" | "cap" | "sqlstate">> = {}) {
    super(message);
    this.name = "PublicationError";
    this.code = fields.code ?? null;
    this.used = fields.used ?? null;
    this.quota = fields.quota ?? null;
    this.seats = fields.seats ?? null;
    this.cap = fields.cap ?? null;
    this.sqlstate = fields.sqlstate ?? null;
  }
}

type Obj = Record<string, unknown>;
const asObj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const nonBlank = (v: unknown) => (typeof v === "string" && v.trim() ? v : null);

function payloadOf(text: string): Obj | null {
  const t = text.trim();
  if (!t.startsWith("{")) return null;
  try {
    const o = asObj(JSON.parse(t));
    return o && ("code" in o || "error" in o) ? o : null;
  } catch {
    return null;
  }
}

export function toPublicationError(failure: unknown): PublicationError {
  if (failure instanceof PublicationError) return failure;
  const text = errorMessageOf(failure, UNREACHABLE);
  const payload = payloadOf(text);
  const own = asObj(failure);
  const field = (k: string) => (own && own[k] !== undefined && own[k] !== null ? own[k] : payload?.[k]);
  const rawCode = field("code");
  const code = isKnown(rawCode) ? rawCode : null;
  // A JSON body says what it means in `error`; its raw text is not fit to show.
  const candidate = payload ? nonBlank(payload.error) : nonBlank(text);
  let message: string;
  if (!code) message = candidate ?? UNREACHABLE;
  else message = candidate && candidate !== code ? candidate : PUBLICATION_TEXTS[code];
  const cap = field("cap");
  const sqlstate = field("sqlstate");
  return new PublicationError(message, {
    code,
    used: finite(field("used")),
    quota: finite(field("quota")),
    seats: finite(field("seats")),
    cap: cap === "images" || cap === "size" ? cap : null,
    sqlstate: typeof sqlstate === "string" ? sqlstate : null,
  });
}
