// Forwards warnings and errors to the back end's log through the shell's log plugin.
import { setLogForwarder } from "./logger";
import { rawBridge } from "./rawBridge";

const WARN = 4;
const ERROR = 5;

export function forwardLogsToShell(): void {
  setLogForwarder((level, text, module) => {
    try {
      rawBridge()
        .invoke("plugin:log|log", { level: level === "error" ? ERROR : WARN, message: text, location: module })
        .catch(() => {});
    } catch {
      // No bridge: nothing to forward to.
    }
  });
}
