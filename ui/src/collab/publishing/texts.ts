// Publishing's own words: addresses and slugs, usage lines, rendition notes.
import { FRAME_SETTINGS } from "../../frame/frameSettings";

const SLUG = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;

export function isValidSlug(slug: string): boolean {
  return slug.length >= 3 && slug.length <= 63 && SLUG.test(slug);
}

export function defaultSlug(name: string): string {
  const s = name
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 63)
    .replace(/-+$/, "");
  return isValidSlug(s) ? s : "board";
}

export function publicAddress(slug: string, base: string = FRAME_SETTINGS.publicSiteUrl): string {
  return `${base.replace(/\/+$/, "")}/b/${slug}`;
}

export function perSeat(quota: number | null | undefined, seats: number | null | undefined): number | null {
  if (typeof quota !== "number" || typeof seats !== "number" || seats <= 0 || quota % seats !== 0) return null;
  return quota / seats;
}

export interface Usage {
  used: number;
  quota: number | null;
  seats: number | null;
}

export function usageLine(u: Usage): string | null {
  if (u.quota === null) return null;
  const each = perSeat(u.quota, u.seats);
  return `Your team has published ${u.used} of ${u.quota} boards` + (each !== null ? ` (${each} per seat)` : "") + ".";
}

export function quotaFullText(u: Usage): string {
  const each = perSeat(u.quota, u.seats);
  return `Your team has used all ${u.quota ?? 0} published boards. Unpublish one, or add a seat` + (each !== null ? ` (+${each} each)` : "") + ".";
}

export function overQuotaText(u: Usage): string | null {
  if (u.quota === null || u.used <= u.quota) return null;
  const each = perSeat(u.quota, u.seats);
  return (
    `Your team has ${u.used} boards published against ${u.quota} slots. Nothing has been taken down, but nobody can publish until you're under ${u.quota} \u2014 unpublish one, or add seats` +
    (each !== null ? ` (+${each} each)` : "") +
    "."
  );
}

export function renditionProgressText(done: number, total: number): string {
  return `Preparing images ${done}/${total}\u2026`;
}

export function renditionFailedText(failed: number): string | null {
  if (failed <= 0) return null;
  return `${failed} ${failed === 1 ? "image" : "images"} could not be prepared at full quality and will be published from their thumbnails. Publishing again will retry them.`;
}

export const NO_LONGER_PUBLISHED = 'Anyone with the link will see "no longer published" within a minute.';
