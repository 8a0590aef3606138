// The command map: for every command the front end calls, its argument object and the schema its
// reply must pass. Argument keys and kinds mirror the back end's command table (a test compares
// them with the fixture written from it); a reply that fails its schema never reaches the caller.
import { z } from "zod";
import {
  AuthStatusSchema,
  BoardDataSchema,
  BoardSchema,
  BoardCollaboratorSchema,
  BoardShareSchema,
  BytesSchema,
  CloudConfigStatusSchema,
  ElementSchema,
  PublicationRowSchema,
  PublishOutcomeSchema,
  RegenerateOutcomeSchema,
  SaveImageReplySchema,
  SessionReplySchema,
  SharedBoardReplySchema,
  SharedWithMeBoardSchema,
  ShareLinkCreatedSchema,
  ShareLinkSchema,
  SortKeyItemSchema,
  SyncResultSchema,
  SyncStateSchema,
  ViewportSchema,
  WindowPinSupportSchema,
} from "./schemas";

// Commands whose body is raw bytes with their parameters in request headers.
export const BYTES_BODY = Symbol("bytes body");

export interface CommandDef {
  args: z.ZodType | typeof BYTES_BODY;
  reply: z.ZodType;
}

const none = z.object({});
const text = z.string();
const maybeText = z.string().nullish();

function def<A extends z.ZodType, R extends z.ZodType>(args: A, reply: R): { args: A; reply: R } {
  return { args, reply };
}
function bytesDef<R extends z.ZodType>(reply: R): { args: typeof BYTES_BODY; reply: R } {
  return { args: BYTES_BODY, reply };
}

export const COMMANDS = {
  get_window_pin_support: def(none, WindowPinSupportSchema),

  list_boards: def(none, z.array(BoardSchema)),
  take_data_notices: def(none, z.array(z.object({ kind: z.string(), title: z.string(), message: z.string() }))),
  get_board: def(z.object({ boardId: text }), BoardDataSchema),
  save_board: def(z.object({ boardData: BoardDataSchema }), z.boolean()),
  save_elements_patch: def(
    z.object({
      board: BoardSchema,
      changed: z.array(ElementSchema),
      removedIds: z.array(text),
      viewport: ViewportSchema.nullish(),
    }),
    z.boolean(),
  ),
  create_board: def(z.object({ name: text, isTemplate: z.boolean().nullish(), elements: z.array(ElementSchema).nullish() }), BoardSchema),
  delete_board: def(z.object({ boardId: text }), z.null()),
  set_board_placement: def(z.object({ boardId: text, parentId: maybeText, sortKey: text, siblingKeys: z.array(SortKeyItemSchema).nullish() }), z.null()),
  update_board_parent: def(z.object({ boardId: text, parentId: maybeText }), z.null()),

  save_image: bytesDef(SaveImageReplySchema),
  load_image: def(z.object({ imagePath: text }), BytesSchema),
  load_image_pixels: def(z.object({ imagePath: text, width: z.number() }), BytesSchema),
  // Either raw bytes or their base64 text.
  load_cloud_image: def(z.object({ storagePath: text }), z.union([BytesSchema, z.string()])),
  delete_image: def(z.object({ imagePath: text }), z.null()),
  list_images: def(none, z.array(text)),
  cleanup_orphan_images: def(z.object({ gcStartTimestamp: z.number() }), z.looseObject({})),
  migrate_images: def(none, z.looseObject({})),
  read_external_image: def(z.object({ filePath: text }), BytesSchema),

  pick_export_path: def(z.object({ defaultName: text, extension: text }), z.string().nullable()),
  save_export_file: bytesDef(z.null()),

  check_cloud_config: def(none, CloudConfigStatusSchema),
  get_auth_status: def(none, AuthStatusSchema),
  get_access_token: def(none, z.string()),
  // The backend's address and publishable key (both public), empty when not configured.
  get_backend_settings: def(none, z.object({ baseUrl: z.string(), anonKey: z.string() })),
  // The board document the pull wrote, or null when it wrote nothing.
  apply_remote_change: def(z.object({ table: text, id: text }), BoardDataSchema.nullable()),
  sign_in: def(z.object({ email: text, password: text }), SessionReplySchema),
  sign_up: def(z.object({ email: text, password: text }), z.looseObject({ status: z.string(), session: SessionReplySchema.nullish(), email: maybeText })),
  sign_in_with_oauth: def(z.object({ provider: text, expectedUserId: maybeText }), SessionReplySchema),
  cancel_oauth_sign_in: def(none, z.null()),
  reset_password: def(z.object({ email: text }), z.null()),
  sign_out: def(none, z.null()),
  check_local_boards: def(
    none,
    z.looseObject({
      hasLocalBoards: z.boolean(),
      boardCount: z.number(),
      imageCount: z.number(),
      hasPendingSyncOperations: z.boolean(),
    }),
  ),
  claim_local_boards: def(z.object({ userId: text }), z.looseObject({ migrated: z.boolean() })),
  invoke_edge_function: def(z.object({ functionName: text, method: text, body: maybeText }), z.string()),
  get_account_preferences: def(z.object({ userId: text }), z.unknown()),
  set_account_preferences: def(z.object({ userId: text, preferences: z.unknown() }), z.null()),

  get_data_location: def(
    none,
    z.looseObject({
      path: z.string(),
      size: z.number(),
      boardCount: z.number(),
      isDefault: z.boolean(),
      isUnavailable: z.boolean(),
      configuredPath: maybeText,
    }),
  ),
  validate_data_location: def(z.object({ path: text }), z.looseObject({ valid: z.boolean(), error: maybeText, availableSpace: z.number().nullish() })),
  change_data_location: def(z.object({ newPath: text, moveData: z.boolean() }), z.null()),
  reset_data_location: def(none, z.null()),
  check_and_recover_migration: def(none, z.object({ recoveryNeeded: z.boolean(), action: z.string().nullable(), error: z.string().nullable() })),
  get_auto_delete_orphaned_boards: def(none, z.boolean()),
  keep_board_as_new: def(z.object({ boardId: text }), BoardSchema),
  set_auto_delete_orphaned_boards: def(z.object({ enabled: z.boolean() }), z.null()),
  // Checked entry by entry by the caller: a wrong shape only means nothing to fill in.
  backfill_cloud_thumbnails: def(z.object({ boardId: text, candidates: z.array(z.object({ id: text, src: text })) }), z.unknown()),

  get_sync_state: def(none, SyncStateSchema),
  sync_all: def(none, SyncResultSchema),
  sync_from_cloud: def(none, SyncResultSchema),
  resolve_conflict: def(z.object({ boardId: text, strategy: text, conflictCopyId: z.string().optional() }), SyncResultSchema),

  get_shared_with_me_boards: def(none, z.array(SharedWithMeBoardSchema)),
  load_shared_board: def(z.object({ boardId: text }), SharedBoardReplySchema),
  get_share_base_url: def(none, z.string()),
  create_share_link: def(
    z.object({
      request: z.object({ boardId: text, accessLevel: text, expiresInSeconds: z.number(), password: z.string().optional() }),
    }),
    ShareLinkCreatedSchema,
  ),
  list_share_links: def(z.object({ boardId: text }), z.array(ShareLinkSchema)),
  delete_share_link: def(z.object({ linkId: text }), z.unknown()),
  create_board_share: def(z.object({ request: z.object({ boardId: text, email: text, accessLevel: text }) }), z.unknown()),
  list_board_shares: def(z.object({ boardId: text }), z.array(BoardShareSchema)),
  list_board_collaborators: def(z.object({ boardId: text }), z.array(BoardCollaboratorSchema)),
  update_board_share: def(z.object({ shareId: text, accessLevel: text }), z.unknown()),
  delete_board_share: def(z.object({ shareId: text }), z.unknown()),
  list_board_snapshots: def(z.object({ boardId: text }), z.array(z.looseObject({}))),
  get_board_snapshot: def(z.object({ snapshotId: text }), z.looseObject({}).nullable()),

  get_user_team_id: def(none, z.string().nullable()),
  get_team: def(z.object({ teamId: text }), z.unknown()),
  invite_team_member: def(z.object({ teamId: text, email: text }), z.unknown()),
  remove_team_member: def(z.object({ teamId: text, userId: text }), z.unknown()),
  promote_team_member: def(z.object({ teamId: text, userId: text }), z.unknown()),
  demote_team_member: def(z.object({ teamId: text, userId: text }), z.unknown()),
  update_team_name: def(z.object({ teamId: text, name: text }), z.unknown()),
  list_team_boards: def(z.object({ teamId: text }), z.unknown()),
  create_team_board: def(z.object({ teamId: text, boardId: text }), z.unknown()),
  soft_delete_team_board: def(z.object({ teamId: text, boardId: text }), z.unknown()),
  restore_team_board: def(z.object({ teamId: text, boardId: text }), z.unknown()),
  hard_delete_team_board: def(z.object({ teamId: text, boardId: text }), z.unknown()),

  publish_board: def(z.object({ boardId: text, slug: text }), PublishOutcomeSchema),
  rename_published_board: def(z.object({ boardId: text, slug: text }), PublishOutcomeSchema),
  regenerate_published_board: def(z.object({ boardId: text }), RegenerateOutcomeSchema),
  unpublish_board: def(z.object({ boardId: text }), z.unknown()),
  list_my_publications: def(none, z.array(PublicationRowSchema)),
  list_team_publications: def(z.object({ teamId: text }), z.array(PublicationRowSchema)),
  get_team_publication_usage: def(z.object({ teamId: text }), z.looseObject({})),
  get_board_publish_state: def(z.object({ boardId: text }), z.looseObject({})),
  // Read loosely: the caller counts a reply without its three numbers as nothing prepared.
  prepare_publication_renditions: def(z.object({ boardId: text }), z.unknown()),
} as const;

export type CommandName = keyof typeof COMMANDS;
type Def<K extends CommandName> = (typeof COMMANDS)[K];
export type JsonCommandName = { [K in CommandName]: Def<K>["args"] extends typeof BYTES_BODY ? never : K }[CommandName];
export type BytesCommandName = Exclude<CommandName, JsonCommandName>;
export type ArgsOf<K extends JsonCommandName> = Def<K>["args"] extends z.ZodType ? z.input<Def<K>["args"]> : never;
export type ReplyOf<K extends CommandName> = z.output<Def<K>["reply"]>;

// Shell plugin commands the front end calls, with their reply schemas. Every name must be among the
// page's grants, or the shell refuses it.
export const PLUGIN_COMMANDS = {
  "plugin:fs|read_file": BytesSchema,
  // One path, several, or null when the user cancelled.
  "plugin:dialog|open": z.union([z.string(), z.array(z.string()), z.null()]),
  "plugin:clipboard-manager|read_text": z.string().nullable(),
  "plugin:clipboard-manager|read_image": z.union([BytesSchema, z.null()]),
  // The addresses of a file list another program copied ("file:///…"), or none.
  "plugin:clipboard-manager|read_file_uris": z.array(z.string()),
  "plugin:clipboard-manager|write_text": z.null(),
  "plugin:opener|open_url": z.null(),
  "plugin:log|log": z.null(),
  "plugin:window|set_always_on_top": z.null(),
  "plugin:app|version": z.string(),
  "plugin:updater|check": z
    .looseObject({
      version: z.string(),
      currentVersion: z.string().nullish(),
      date: z.string().nullish(),
      body: z.string().nullish(),
    })
    .nullable(),
  "plugin:updater|download_and_install": z.null(),
  "plugin:process|restart": z.null(),
  // The connection id.
  "plugin:websocket|connect": z.number().int().nonnegative(),
  "plugin:websocket|send": z.null(),
} as const;

export type PluginCommandName = keyof typeof PLUGIN_COMMANDS;
export type PluginReplyOf<K extends PluginCommandName> = z.output<(typeof PLUGIN_COMMANDS)[K]>;
