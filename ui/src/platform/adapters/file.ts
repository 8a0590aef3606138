import { invokePlugin } from "../bridge";

export class DesktopFileAdapter {
  // The whole file; the shell only reads inside the application data directory (and files the
  // user dropped or chose).
  async readFile(path: string): Promise<Uint8Array> {
    return new Uint8Array(await invokePlugin("plugin:fs|read_file", { path, options: {} }));
  }
}
