// Turns an image source into a decoded image through the right channel: web, data and blob
// addresses through an image element, stored files through the back end's commands. Unsafe and
// (while external images are off) external sources never reach either.
import { invoke } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import { settingsStore } from "../../frame/stores/settingsStore";
import { imageTypeOf, isAddressSource, isCloudStoragePath, isExternalSource, reducedSource, storedFileName } from "./sources";
import type { LoadedImage } from "./types";
import type { SmallBitmap } from "./SmallBitmapCache";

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

// What `load_image_pixels` answers: width and height (little-endian 32-bit), then RGBA rows.
const PIXELS_HEADER = 8;

// A bitmap of the back end's pixels, made as they are: no decode in the page.
async function bitmapOfPixels(reply: Uint8Array): Promise<SmallBitmap> {
  if (reply.byteLength < PIXELS_HEADER) throw new Error("short pixel reply");
  const head = new DataView(reply.buffer, reply.byteOffset, PIXELS_HEADER);
  const width = head.getUint32(0, true);
  const height = head.getUint32(4, true);
  const size = width * height * 4;
  if (width === 0 || height === 0 || reply.byteLength !== PIXELS_HEADER + size) throw new Error("pixel reply of the wrong size");
  const rgba = new Uint8ClampedArray(reply.buffer as ArrayBuffer, reply.byteOffset + PIXELS_HEADER, size);
  return createImageBitmap(new ImageData(rgba, width, height));
}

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
    return typeof createImageBitmap === "function" && typeof ImageData === "function";
  }

  // A small bitmap of a stored picture, `width` pixels wide (its height in proportion, never
  // wider than the picture fitted into a thumbnail's box), for an image drawn small. The back end
  // answers the pixels at that size: decoding bytes in this page means a Blob, and each Blob is a
  // trip to another of the engine's processes, which thousands of pictures wait on in turn. null:
  // none is made for this source (the ordinary load reports any failure). Sources loaded by
  // address are not made small.
  async loadSmall(src: string, width: number): Promise<SmallBitmap | null> {
    if (isAddressSource(src) || isExternalSource(src) || !this.canMakeSmall()) return null;
    const file = storedFileName(src);
    if ("refused" in file) return null;
    if (imageTypeOf(file.name) === "image/svg+xml") return null;
    try {
      return await bitmapOfPixels(replyBytes(await invoke("load_image_pixels", { imagePath: file.name, width })));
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
