// The canvas's web fonts, each loaded once per page (with "AĀ" so the Latin Extended-A range comes
// too); a font that fails is ignored.
let loading: Promise<void> | null = null;

export function loadCanvasFonts(): Promise<void> {
  if (loading) return loading;
  const fonts = typeof document !== "undefined" ? (document as Document & { fonts?: FontFaceSet }).fonts : undefined;
  if (!fonts || typeof fonts.load !== "function") return (loading = Promise.resolve());
  loading = Promise.all(["Outfit", "Inter", "JetBrains Mono"].map((family) => fonts.load(`400 12px "${family}"`, "AĀ").catch(() => []))).then(() => undefined);
  return loading;
}
