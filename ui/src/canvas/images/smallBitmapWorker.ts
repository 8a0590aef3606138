// The dedicated worker that makes small bitmaps from stored bytes (see smallBitmaps.ts).
import { makeSmallBitmap, type SmallAnswer, type SmallRequest } from "./smallBitmapMaking";

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<SmallRequest>) => void) | null;
  postMessage(message: SmallAnswer, transfer?: Transferable[]): void;
};

scope.onmessage = (e) => {
  const { id, blob, width } = e.data;
  makeSmallBitmap(blob, width).then(
    (bitmap) => scope.postMessage({ id, bitmap }, [bitmap]),
    (error: unknown) => scope.postMessage({ id, error: String(error) }),
  );
};
