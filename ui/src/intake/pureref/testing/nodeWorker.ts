// Test-only: the reading worker's message loop on a Node worker thread, with the Node build of
// the SQLite engine.
import { parentPort } from "node:worker_threads";
import initSqlJs from "sql.js";
import { setSqlEngineLoader } from "../sqlEngine";
import { answerFor, type ReadRequest } from "../workerProtocol";

setSqlEngineLoader(() => initSqlJs());
parentPort!.on("message", (request: ReadRequest) => {
  void answerFor(request).then(({ answer, transfer }) => parentPort!.postMessage(answer, transfer as never[]));
});
