// The page-wide markers of changes the undo history does not record: silent changes (image
// reloads, size syncs) and remote pulls; counters so that they nest. The board store notes each
// record a silent change derived from an earlier one, so the history can tell them apart from
// the user's edits.
let silentDepth = 0;
let remotePullDepth = 0;
const derivedFrom = new WeakMap<object, object>();

export const isSilentChange = () => silentDepth > 0;
export const isRemoteBoardPull = () => remotePullDepth > 0;

export function runSilentChange<T>(fn: () => T): T {
  silentDepth++;
  try {
    return fn();
  } finally {
    silentDepth--;
  }
}

export function runRemoteBoardPull<T>(fn: () => T): T {
  remotePullDepth++;
  try {
    return fn();
  } finally {
    remotePullDepth--;
  }
}

// The board store tells which record replaced which.
export function rememberDerived(next: object, previous: object): void {
  if (silentDepth > 0) derivedFrom.set(next, previous);
}

// Whether `record` is `later` or a record that `later` replaced through silent changes.
export function isSilentAncestor(record: object, later: object): boolean {
  for (let r: object | undefined = later; r; r = derivedFrom.get(r)) if (r === record) return true;
  return false;
}
