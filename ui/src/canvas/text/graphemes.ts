// User-perceived characters, so that breaking a long word never splits an emoji sequence or a
// letter from its combining marks.
let segmenter: Intl.Segmenter | null | undefined;

export function graphemes(text: string): string[] {
  if (segmenter === undefined) {
    segmenter = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  }
  if (!segmenter) return Array.from(text);
  const out: string[] = [];
  for (const s of segmenter.segment(text)) out.push(s.segment);
  return out;
}

// Runs of whole units, each as long as fits in `limit` (at least one unit per run).
export function breakIntoRuns(units: string[], limit: number, measure: (text: string) => number): string[] {
  const runs: string[] = [];
  let run = "";
  for (const u of units) {
    if (run !== "" && measure(run + u) > limit) {
      runs.push(run);
      run = u;
    } else run += u;
  }
  if (run !== "" || runs.length === 0) runs.push(run);
  return runs;
}

// Scripts written without spaces between words (Thai, Lao, Myanmar, Khmer, Chinese, Japanese):
// their words are found by the platform's word segmenter.
const UNSPACED = /[\u0E00-\u0EFF\u1000-\u109F\u1780-\u17FF\u3040-\u30FF\u3400-\u9FFF\uF900-\uFAFF]/;
let words: Intl.Segmenter | null | undefined;

// The pieces of a space-free run of text between which a line may break: each word with the
// punctuation that follows it. A run of other scripts is one piece.
export function lineBreakUnits(text: string): string[] {
  if (!UNSPACED.test(text)) return [text];
  if (words === undefined) words = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "word" }) : null;
  if (!words) return [text];
  const out: string[] = [];
  for (const s of words.segment(text)) {
    if (out.length > 0 && !s.isWordLike) out[out.length - 1] += s.segment;
    else out.push(s.segment);
  }
  return out.length ? out : [text];
}
