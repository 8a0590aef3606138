// Turns an image source into a decoded image through the right channel: web, data and blob
// addresses through an image element, stored files through the back end's commands. Unsafe and
// (while external images are off) external sources never reach either.
import { invoke } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import { settingsStore } from "../../frame/stores/settingsStore";
import { imageTypeOf, isAddressSource, isCloudStoragePath, isExternalSource, reducedSource, storedFileName } from "./sources";
import type { LoadedImage } from "./types";
import { SmallBitmapMaker } from "./smallBitmaps";
import type { SmallBitmap } from "./smallBitmapMaking";

const log = createLogger("ImageLoader");

export type LoadFailure = "blocked-external" | "refused" | "failed";
export type LoadResult = { image: LoadedImage } | { image: null; failure: LoadFailure };

// The browser's part: an image element loading an address. Tests in a page-less runner give
// their own.
export interface ImageDecoder {
  fromAddress(address: string, crossOrigin: "anonymous" | null): Promise<LoadedImage>;
  objectAddress(blob: Blob): string;
  revokeAddress(address: string): void;
}

export const pageDecoder: ImageDecoder = {
  fromAddress(address, crossOrigin) {
    return new Promise<LoadedImage>((resolve, reject) => {
      const img = new Image();
      if (crossOrigin) img.crossOrigin = crossOrigin;
      img.onload = () => {
        // A decode failure after a load is not fatal: the element can still be drawn.
        img.decode().then(
          () => resolve(img),
          () => resolve(img),
        );
      };
      img.onerror = () => reject(new Error("image load error"));
      img.src = address;
    });
  },
  objectAddress: (blob) => URL.createObjectURL(blob),
  revokeAddress: (address) => URL.revokeObjectURL(address),
};

// The original bytes of each image decoded from bytes, so that bitmaps can be made from them.
export const imageBlobs = new WeakMap<LoadedImage, Blob>();

function base64Bytes(text: string): Uint8Array {
  const bin = atob(text.replace(/\s+/g, ""));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function replyBytes(reply: ArrayBuffer | string): Uint8Array {
  return typeof reply === "string" ? base64Bytes(reply) : new Uint8Array(reply);
}

// The page's one maker of small bitmaps (a worker of its own).
const smallBitmaps = new SmallBitmapMaker();

export interface ImageLoaderOptions {
  allowExternal?: () => boolean;
  decoder?: ImageDecoder;
}

export class ImageLoader {
  private readonly allowExternal: () => boolean;
  private readonly decoder: ImageDecoder;

  constructor(options: ImageLoaderOptions = {}) {
    this.allowExternal = options.allowExternal ?? (() => settingsStore.getState().settings.allowExternalImages);
    this.decoder = options.decoder ?? pageDecoder;
  }

  async load(src: string): Promise<LoadedImage | null> {
    return (await this.loadWithReason(src)).image;
  }

  async loadWithReason(src: string): Promise<LoadResult> {
    try {
      return await this.resolve(src);
    } catch (e) {
      log.error("Failed to load image", { src: reducedSource(src), error: String(e) });
      return { image: null, failure: "failed" };
    }
  }

  canMakeSmall(): boolean {
    return typeof createImageBitmap === "function";
  }

  // The stored bytes a small bitmap is made from (null: none is made for this source, the
  // ordinary load reports any failure). Sources loaded by address are not made small.
  async smallSource(src: string): Promise<Blob | null> {
    if (isAddressSource(src) || isExternalSource(src) || !this.canMakeSmall()) return null;
    const file = storedFileName(src);
    if ("refused" in file) return null;
    const type = imageTypeOf(file.name);
    if (type === "image/svg+xml") return null;
    try {
      const bytes = replyBytes(await invoke("load_image", { imagePath: file.name }));
      return new Blob([bytes as BlobPart], type ? { type } : {});
    } catch {
      return null;
    }
  }

  // A small bitmap of the bytes, `width` pixels wide (its height kept in proportion), for an
  // image drawn small: made by the browser's bitmap maker without a decoded image element left
  // behind. `spread` false makes it on one worker only (while the view moves).
  async makeSmall(blob: Blob, width: number, spread = true): Promise<SmallBitmap | null> {
    try {
      return await smallBitmaps.make(blob, width, spread);
    } catch {
      return null;
    }
  }

  private async resolve(src: string): Promise<LoadResult> {
    if (!this.allowExternal() && isExternalSource(src)) {
      log.warn("Blocked external image src (external images are off)", { src: reducedSource(src) });
      return { image: null, failure: "blocked-external" };
    }
    if (isAddressSource(src)) {
      try {
        return { image: await this.decoder.fromAddress(src, "anonymous") };
      } catch {
        log.error("Failed to load remote image", { src: reducedSource(src) });
        return { image: null, failure: "failed" };
      }
    }
    const file = storedFileName(src);
    if ("refused" in file) {
      log.error(file.refused, { src: reducedSource(src) });
      return { image: null, failure: "refused" };
    }
    let bytes: Uint8Array;
    try {
      bytes = replyBytes(await invoke("load_image", { imagePath: file.name }));
    } catch (localError) {
      if (!isCloudStoragePath(src)) {
        log.error("Failed to load image", { src: reducedSource(src), error: String(localError) });
        return { image: null, failure: "failed" };
      }
      try {
        bytes = replyBytes(await invoke("load_cloud_image", { storagePath: src }));
      } catch (cloudError) {
        log.error("Failed to load image", { src: reducedSource(src), localError: String(localError), cloudError: String(cloudError) });
        return { image: null, failure: "failed" };
      }
    }
    const type = imageTypeOf(file.name);
    const blob = new Blob([bytes as BlobPart], type ? { type } : {});
    const address = this.decoder.objectAddress(blob);
    try {
      const image = await this.decoder.fromAddress(address, null);
      imageBlobs.set(image, blob);
      return { image };
    } catch {
      this.decoder.revokeAddress(address);
      log.error("Failed to decode image", { src: reducedSource(src) });
      return { image: null, failure: "failed" };
    }
  }
}
