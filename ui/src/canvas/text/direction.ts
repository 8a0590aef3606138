// The base direction of a paragraph, from its first strong character: right to left when that is
// a letter of a right-to-left script (Hebrew, Arabic, Syriac, Thaana, N'Ko and their kin).
const STRONG = /\p{L}/u;
const RIGHT_TO_LEFT = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFC\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

export function baseDirection(text: string): "ltr" | "rtl" {
  const first = STRONG.exec(text);
  return first && RIGHT_TO_LEFT.test(first[0]) ? "rtl" : "ltr";
}
