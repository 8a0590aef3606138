import { invoke, invokeBytes, listen, subscribeSafely, type Unsubscribe } from "../bridge";

export const IMAGE_FORMATS = ["original", "webp"] as const;
export type ImageFormat = (typeof IMAGE_FORMATS)[number];

export interface ImageSaveResult {
  id: string;
  path: string;
  width: number;
  height: number;
  thumbnailPath: string | null;
  pendingOptimization: boolean;
}

export interface ImageOptimizedNotice {
  imageId: string;
  originalPath: string;
  optimizedPath: string;
}

export interface SaveImageOptions {
  imageFormat: ImageFormat;
  backgroundConversion?: boolean;
}

function nonEmptyPath(imagePath: unknown): asserts imagePath is string {
  if (typeof imagePath !== "string" || imagePath.length === 0) throw new Error("imagePath must be a non-empty string");
}

export class DesktopImageStorageAdapter {
  async saveImage(imageId: string, bytes: Uint8Array | ArrayBuffer, options: SaveImageOptions): Promise<ImageSaveResult> {
    if (typeof imageId !== "string" || imageId.trim().length === 0) throw new Error("imageId must be a non-empty string");
    if (!bytes || bytes.byteLength === 0) throw new Error("image bytes must not be empty");
    if (!options || typeof options !== "object") throw new Error("options must be an object");
    if (!IMAGE_FORMATS.includes(options.imageFormat)) {
      throw new Error("imageFormat must be one of: " + IMAGE_FORMATS.join(", "));
    }
    const r = await invokeBytes("save_image", bytes, {
      "x-image-id": imageId,
      "x-image-format": options.imageFormat,
      "x-background-conversion": options.backgroundConversion ? "true" : "false",
    });
    return {
      id: r.id,
      path: r.path,
      width: r.width,
      height: r.height,
      thumbnailPath: r.thumbnail_path ?? null,
      pendingOptimization: r.pending_optimization ?? false,
    };
  }

  async loadImage(imagePath: string): Promise<ArrayBuffer> {
    nonEmptyPath(imagePath);
    return invoke("load_image", { imagePath });
  }

  async deleteImage(imagePath: string): Promise<void> {
    nonEmptyPath(imagePath);
    await invoke("delete_image", { imagePath });
  }

  cleanupOrphanImages(_ignored: unknown, gcStartTimestamp: number) {
    return invoke("cleanup_orphan_images", { gcStartTimestamp });
  }

  onImageOptimized(handler: (notice: ImageOptimizedNotice) => void): Unsubscribe {
    return subscribeSafely(
      () =>
        listen("image-optimized", (p) => {
          const o = (p ?? {}) as Record<string, unknown>;
          if (typeof o.image_id !== "string" || typeof o.optimized_path !== "string") return;
          handler({
            imageId: o.image_id,
            originalPath: typeof o.original_path === "string" ? o.original_path : "",
            optimizedPath: o.optimized_path,
          });
        }),
      (e) => console.error("Failed to set up image-optimized listener:", e),
    );
  }
}
