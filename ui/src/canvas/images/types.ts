// A decoded image as the caches and the canvas see it: an image element in the page.
export interface LoadedImage {
  src: string;
  naturalWidth: number;
  naturalHeight: number;
  complete: boolean;
}

export function imageBytes(image: LoadedImage): number {
  const w = image.naturalWidth > 0 ? image.naturalWidth : 0;
  const h = image.naturalHeight > 0 ? image.naturalHeight : 0;
  return w * h * 4;
}

export function revokeIfBlob(image: LoadedImage): void {
  if (typeof image.src === "string" && image.src.startsWith("blob:") && typeof URL !== "undefined" && URL.revokeObjectURL) {
    try {
      URL.revokeObjectURL(image.src);
    } catch {
      // Already revoked.
    }
  }
}
