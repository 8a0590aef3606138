// The user text of any error value, and mapping of server failures to the screens' own copy.

export const UNKNOWN_ERROR = "An unknown error occurred";

export function errorMessageOf(error: unknown, fallback: string = UNKNOWN_ERROR): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object") {
    const o = error as Record<string, unknown>;
    if (typeof o.name === "string" && typeof o.message === "string") return o.message;
    if (typeof o.error === "string") return o.error;
  }
  return fallback;
}

export interface ErrorCopyEntry {
  code?: string;
  serverMessage?: string;
  copy: string;
}

export function createErrorCopyMapper(entries: readonly ErrorCopyEntry[], fallback: string): (error: unknown) => string {
  return (error) => {
    const code =
      error && typeof error === "object" && typeof (error as { code?: unknown }).code === "string"
        ? (error as { code: string }).code
        : undefined;
    if (code !== undefined) return entries.find((e) => e.code === code)?.copy ?? fallback;
    const text = errorMessageOf(error, "");
    return entries.find((e) => e.serverMessage !== undefined && e.serverMessage === text)?.copy ?? fallback;
  };
}
