// The dedicated worker that reads PureRef files, so a hostile file can stall only this thread,
// which the page ends after its time limit.
import wasmUrl from "sql.js/dist/sql-wasm-browser.wasm?url";
import { answerFor, type ReadRequest } from "./workerProtocol";
import { setSqlEngineLoader } from "./sqlEngine";

setSqlEngineLoader(async () => {
  const { default: initSqlJs } = await import("sql.js");
  return initSqlJs({ locateFile: () => wasmUrl });
});

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ReadRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};

scope.onmessage = (e) => {
  void answerFor(e.data).then(({ answer, transfer }) => scope.postMessage(answer, transfer));
};
