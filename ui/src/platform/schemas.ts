// Reply schemas of the back end's records, as the page receives them. Objects keep keys they do not
// name (the back end may add fields; a whole save must not lose them), and optional keys may be
// absent or null.
import { z } from "zod";

// The page's policy forbids eval; without this the schema library probes for it with
// new Function and the webview reports a policy violation.
z.config({ jitless: true });

export const BoardSettingsSchema = z.looseObject({});

export const BoardSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  createdAt: z.string(),
  updatedAt: z.string(),
  settings: BoardSettingsSchema.nullish(),
  parentId: z.string().nullish(),
  isCollapsed: z.boolean().nullish(),
  syncVersion: z.number().int().optional(),
  synced: z.boolean().optional(),
  cloudId: z.string().nullish(),
  userId: z.string().nullish(),
  ownerId: z.string().nullish(),
  isTemplate: z.boolean().nullish(),
  sortKey: z.string().nullish(),
  placementPending: z.boolean().nullish(),
});
export type Board = z.infer<typeof BoardSchema>;

export const ViewportSchema = z.looseObject({ zoom: z.number(), panX: z.number(), panY: z.number() });
export type Viewport = z.infer<typeof ViewportSchema>;

// Elements are checked in full by the board editing store; here only what every element has.
export const ElementSchema = z.looseObject({ id: z.string(), type: z.string() });
export type Element = z.infer<typeof ElementSchema>;

export const BoardDataSchema = z.looseObject({
  board: BoardSchema,
  elements: z.array(ElementSchema),
  viewport: ViewportSchema.nullish(),
  // Elements of kinds this version does not know (a newer version made them): kept in the file, not shown.
  elementsNotShown: z.number().optional(),
});
export type BoardData = z.infer<typeof BoardDataSchema>;

export const SortKeyItemSchema = z.object({ id: z.string(), sortKey: z.string() });
export type SortKeyItem = z.infer<typeof SortKeyItemSchema>;

export const SaveImageReplySchema = z.looseObject({
  id: z.string(),
  path: z.string(),
  width: z.number(),
  height: z.number(),
  thumbnail_path: z.string().nullish(),
  pending_optimization: z.boolean().optional(),
});

export const WindowPinSupportSchema = z.looseObject({
  supported: z.boolean(),
  reason: z.string().nullable().optional(),
});

export const AuthStatusSchema = z.looseObject({
  isAuthenticated: z.boolean(),
  userId: z.string().nullish(),
  email: z.string().nullish(),
  needsRefresh: z.boolean().optional(),
});

export const SessionReplySchema = z.looseObject({ userId: z.string(), expiresAt: z.string(), email: z.string() });

export const SharedWithMeBoardSchema = z.looseObject({
  boardId: z.string(),
  boardName: z.string(),
  accessLevel: z.string(),
  sharedAt: z.string(),
});

export const CloudConfigStatusSchema = z.looseObject({
  isConfigured: z.boolean(),
  missingConfig: z.unknown().optional(),
  message: z.string().nullish(),
});

export const BytesSchema = z.custom<ArrayBuffer>((v) => v instanceof ArrayBuffer || Object.prototype.toString.call(v) === "[object ArrayBuffer]", {
  message: "expected bytes",
});

// A created share link; the page reads only its address and token.
export const ShareLinkCreatedSchema = z.looseObject({ url: z.string(), token: z.string().nullish() });

// A listed share link. It says whether a password protects it, never the password's hash.
export const ShareLinkSchema = z.looseObject({
  id: z.string(),
  token: z.string(),
  accessLevel: z.string(),
  expiresAt: z.string().nullish(),
  hasPassword: z.boolean().nullish(),
  maxUses: z.number().nullish(),
  useCount: z.number().nullish(),
});

export const BoardShareSchema = z.looseObject({
  id: z.string(),
  sharedWithEmail: z.string(),
  sharedWithName: z.string().nullish(),
  accessLevel: z.string(),
});

// One of a board's people (owner, share recipient, member of a team holding it) with the
// profile's own name.
export const BoardCollaboratorSchema = z.looseObject({
  userId: z.string(),
  displayName: z.string().nullish(),
});

// Another user's board as the cloud holds it; its element rows are converted and checked by the
// sharing screens before anything reaches the board store.
export const SharedBoardReplySchema = z.looseObject({
  board: z.looseObject({ id: z.string(), name: z.string() }),
  elements: z.array(z.unknown()),
});

export const PublishOutcomeSchema = z.looseObject({
  slug: z.string(),
  status: z.string(),
  oldAddressStillLive: z.boolean().nullish(),
});
export const RegenerateOutcomeSchema = z.looseObject({
  slug: z.string(),
  status: z.string(),
  unchanged: z.boolean().nullish(),
});

export const PublicationRowSchema = z.looseObject({
  boardId: z.string(),
  boardName: z.string().nullish(),
  publisherName: z.string().nullish(),
  publisherEmail: z.string().nullish(),
  teamId: z.string().nullish(),
  teamName: z.string().nullish(),
  slug: z.string(),
  status: z.string(),
  publishedAt: z.string().nullish(),
  updatedAt: z.string().nullish(),
});

// What one sync did. Lists the back end leaves out when empty default to empty where they are read.
const boardRef = z.looseObject({ boardId: z.string().nullish(), boardName: z.string().nullish() });
export const SyncConflictSchema = z.looseObject({
  boardId: z.string(),
  boardName: z.string().nullish(),
  type: z.string(),
  localModifiedAt: z.string().nullish(),
  remoteModifiedAt: z.string().nullish(),
  localVersion: z.number().nullish(),
  remoteVersion: z.number().nullish(),
  detectedAt: z.string().nullish(),
  conflictCopyId: z.string().nullish(),
});
export type SyncConflict = z.infer<typeof SyncConflictSchema>;

export const SyncResultSchema = z.looseObject({
  success: z.boolean(),
  error: z.string().nullish(),
  errors: z.array(z.looseObject({ message: z.string().nullish(), code: z.string().nullish() })).nullish(),
  conflicts: z.array(SyncConflictSchema).nullish(),
  deferred: z.number().nullish(),
  itemsSynced: z.number().nullish(),
  orphanedBoards: z.array(boardRef.extend({ quarantinedFile: z.string().nullish() })).nullish(),
  autoDeletedBoards: z.array(boardRef).nullish(),
  boardsAutoDeleted: z.number().nullish(),
  autoDeleteOrphanedBoardsEnabled: z.boolean().nullish(),
  orphanCheckSkipped: z.boolean().nullish(),
  boardsDeleted: z.number().nullish(),
  revokedBoards: z.array(boardRef).nullish(),
  quarantinedBoardFiles: z.array(boardRef.extend({ quarantinedFile: z.string().nullish() })).nullish(),
  oversizedBoardFiles: z.array(boardRef).nullish(),
  boardsWithStalledUpdates: z.array(boardRef).nullish(),
  rejectedImages: z
    .array(
      boardRef.extend({
        fileName: z.string().nullish(),
        reason: z.string().nullish(),
        cause: z.string().nullish(),
        blocksSync: z.boolean().nullish(),
      }),
    )
    .nullish(),
});
export type SyncResult = z.infer<typeof SyncResultSchema>;

export const SyncStateSchema = z.looseObject({
  lastSyncAt: z.string().nullish(),
  lastPullWatermark: z.string().nullish(),
});
