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
