/*
 * Holds the fixed list of commands the page can call and answers lookups on it. Small constexpr
 * helpers describe arguments, cmd packs them into a row, and TABLE is computed from those rows at
 * compile time. The first lookup that passes the length check builds an index of pointers to the
 * rows, which later lookups reuse. Binding and dispatching both start from find_command, so a name
 * without a row can be neither bound nor run.
 */
#include "app/command_table.h"

#include <initializer_list>
#include <vector>

namespace tobrel::app {
namespace {

// Required, as the third field is false. The body's parameter has to agree: kind_of turns
// std::string into {Text, false}, and bind() throws on a mismatch, so change row and body
// together.
constexpr ArgSpec text(std::string_view k) {
    return {k, ArgKind::Text, false, {}};
}
// Pairs with an optional std::string parameter. read_arg gives the body an empty optional both for
// an absent value and for JSON null, so the body cannot tell the two apart.
constexpr ArgSpec opt_text(std::string_view k) {
    return {k, ArgKind::Text, true, {}};
}
constexpr ArgSpec boolean(std::string_view k) {
    return {k, ArgKind::Boolean, false, {}};
}
constexpr ArgSpec opt_boolean(std::string_view k) {
    return {k, ArgKind::Boolean, true, {}};
}
// kind_of gives U64 for std::uint64_t alone; an int parameter would fall through to its last
// branch and count as Record.
constexpr ArgSpec u64(std::string_view k) {
    return {k, ArgKind::U64, false, {}};
}
constexpr ArgSpec text_list(std::string_view k) {
    return {k, ArgKind::TextList, false, {}};
}
// Null is a value here and reaches the body unchanged. This kind raises the limit in max_body to
// at least 16 MiB.
constexpr ArgSpec json(std::string_view k) {
    return {k, ArgKind::Json, false, {}};
}
// t is the record type's name as text. kind_of reports a kind and an optional flag but no type
// name, so keep t in step with the body's parameter by hand. This kind raises the limit in
// max_body to at least 128 MiB.
constexpr ArgSpec record(std::string_view k, std::string_view t) {
    return {k, ArgKind::Record, false, t};
}
constexpr ArgSpec opt_record(std::string_view k, std::string_view t) {
    return {k, ArgKind::Record, true, t};
}
constexpr ArgSpec records(std::string_view k, std::string_view t) {
    return {k, ArgKind::RecordList, false, t};
}
// Absent or null gives an empty optional, while an empty array gives an optional holding an empty
// vector, so a body can tell "not given" from "none".
constexpr ArgSpec opt_records(std::string_view k, std::string_view t) {
    return {k, ArgKind::RecordList, true, t};
}
// read_arg serves this kind through whole_request without calling locate, so the key is not looked
// up. A keyed argument beside it would find no parsed body, since reads_keys turns parsing off.
constexpr ArgSpec whole() {
    return {"", ArgKind::WholeRequest, false, {}};
}

// Keeps the arguments in the order written, which is the contract with the body: argument 0 feeds
// the first parameter after the Context. For set_account_preferences, userId lands in slot 0,
// preferences in slot 1, and arg_count ends at 2.
constexpr CommandSpec cmd(std::string_view name, std::string_view owner, Runs runs,
                          std::initializer_list<ArgSpec> args, ReplyKind reply = ReplyKind::Json) {
    CommandSpec c{};
    c.name = name;
    c.owner = owner;
    c.runs = runs;
    c.reply = reply;
    // TABLE is constexpr, so a row with more arguments than arg_storage can hold fails to compile
    // instead of writing past the end.
    for (const ArgSpec& a : args)
        c.arg_storage[c.arg_count++] = a;
    return c;
}
// A UI body runs inside dispatch() on the calling thread, and slow work there holds the caller up.
// A TASK body runs from the closure given to spawn.
constexpr Runs UI = Runs::UiThread;
constexpr Runs TASK = Runs::Task;
constexpr ReplyKind BYTES = ReplyKind::Bytes;

// Owners name the module that binds the body: src/app/bind_<owner>.cpp (the bound-commands test
// holds every binding to it).
constexpr CommandSpec TABLE[] = {
    // Window commands.
    cmd("get_window_pin_support", "window_commands", UI, {}),
    cmd("set_back_button_active", "window_commands", UI, {boolean("active")}),

    // Local board store.
    cmd("create_board", "storage", TASK,
        {text("name"), opt_boolean("isTemplate"), opt_records("elements", "Element")}),
    cmd("delete_board", "storage", TASK, {text("boardId")}),
    cmd("get_board", "storage", TASK, {text("boardId")}),
    cmd("list_boards", "storage", TASK, {}),
    cmd("save_board", "storage", TASK, {record("boardData", "BoardData")}),
    cmd("take_data_notices", "storage", TASK, {}),
    cmd("save_elements_patch", "storage", TASK,
        {record("board", "Board"), records("changed", "Element"), text_list("removedIds"),
         opt_record("viewport", "ViewportState")}),
    cmd("set_board_placement", "board_order", TASK,
        {text("boardId"), opt_text("parentId"), text("sortKey"), opt_records("siblingKeys", "SortKeyItem")}),
    cmd("update_board_parent", "board_order", TASK, {text("boardId"), opt_text("parentId")}),

    // Image store and processing.
    cmd("cleanup_orphan_images", "images_upkeep", TASK, {u64("gcStartTimestamp")}),
    cmd("delete_image", "images", TASK, {text("imagePath")}),
    cmd("list_images", "images", TASK, {}),
    cmd("load_image", "images", TASK, {text("imagePath")}, BYTES),
    cmd("load_image_pixels", "images", TASK, {text("imagePath"), u64("width")}, BYTES),
    cmd("migrate_images", "images_upkeep", TASK, {}),
    cmd("read_external_image", "images_upkeep", TASK, {text("filePath")}, BYTES),
    cmd("save_image", "images", TASK, {whole()}),

    // Local data management.
    cmd("cancel_data_move", "data_location", TASK, {}),
    cmd("change_data_location", "data_location", TASK, {text("newPath"), boolean("moveData")}),
    cmd("check_and_recover_migration", "data_location", TASK, {}),
    cmd("check_legacy_data", "user_data", TASK, {}),
    cmd("check_local_boards", "user_data", TASK, {}),
    cmd("claim_local_boards", "user_data", TASK, {text("userId")}),
    cmd("delete_local_data", "user_data", TASK, {}),
    cmd("delete_old_data", "data_location", TASK, {text("oldPath")}),
    cmd("get_data_location", "data_location", TASK, {}),
    cmd("get_user_context", "user_data", UI, {}),
    cmd("list_users", "user_data", TASK, {}),
    cmd("migrate_legacy_data", "user_data", TASK, {}),
    cmd("pick_export_path", "export", TASK, {text("defaultName"), text("extension")}),
    cmd("reset_data_location", "data_location", TASK, {}),
    cmd("save_export_file", "export", TASK, {whole()}),
    cmd("set_user_context", "user_data", UI, {opt_text("userId")}),
    cmd("validate_data_location", "data_location", TASK, {text("path")}),

    // Backend client and authentication.
    cmd("cancel_oauth_sign_in", "cloud_auth", UI, {}),
    cmd("check_cloud_config", "app", UI, {}),
    cmd("get_access_token", "cloud_auth", TASK, {}),
    cmd("get_account_preferences", "cloud_auth", TASK, {text("userId")}),
    cmd("get_auth_status", "cloud_auth", TASK, {}),
    cmd("get_backend_settings", "app", UI, {}),
    cmd("invoke_edge_function", "cloud_auth", TASK, {text("functionName"), text("method"), opt_text("body")}),
    cmd("reset_password", "cloud_auth", TASK, {text("email")}),
    cmd("set_account_preferences", "cloud_auth", TASK, {text("userId"), json("preferences")}),
    cmd("sign_in", "cloud_auth", TASK, {text("email"), text("password")}),
    cmd("sign_in_with_oauth", "cloud_auth", TASK, {text("provider"), opt_text("expectedUserId")}),
    cmd("sign_out", "cloud_auth", TASK, {}),
    cmd("sign_up", "cloud_auth", TASK, {text("email"), text("password")}),

    // Cloud sync state and pull.
    cmd("apply_remote_change", "cloud_sync", TASK, {text("table"), text("id")}),
    cmd("clear_pending_operations", "cloud_sync", TASK, {}),
    cmd("get_auto_delete_orphaned_boards", "cloud_sync", TASK, {}),
    cmd("get_sync_state", "cloud_sync", TASK, {}),
    cmd("keep_board_as_new", "cloud_sync", TASK, {text("boardId")}),
    cmd("queue_sync_operation", "cloud_sync", TASK,
        {text("operationType"), text("targetType"), text("targetId"), opt_text("boardId")}),
    cmd("set_auto_delete_orphaned_boards", "cloud_sync", TASK, {boolean("enabled")}),

    // Cloud sync push, conflicts and offline queue.
    cmd("offline_clear_queue", "cloud_offline_queue", TASK, {}),
    cmd("offline_get_config", "cloud_offline_queue", TASK, {}),
    cmd("offline_get_connectivity_status", "cloud_offline_queue", TASK, {}),
    cmd("offline_get_pending_count", "cloud_offline_queue", TASK, {}),
    cmd("offline_get_pending_operations", "cloud_offline_queue", TASK, {}),
    cmd("offline_get_queue_summary", "cloud_offline_queue", TASK, {}),
    cmd("offline_get_retry_ready_operations", "cloud_offline_queue", TASK, {}),
    cmd("offline_queue_operation", "cloud_offline_queue", TASK,
        {text("operationType"), text("boardId"), opt_text("elementId"), json("data")}),
    cmd("offline_record_failure", "cloud_offline_queue", TASK, {}),
    cmd("offline_record_success", "cloud_offline_queue", TASK, {}),
    cmd("offline_remove_operation", "cloud_offline_queue", TASK, {text("operationId")}),
    cmd("offline_set_online", "cloud_offline_queue", TASK, {boolean("online")}),
    cmd("offline_update_operation_status", "cloud_offline_queue", TASK,
        {text("operationId"), text("status"), opt_text("error")}),
    cmd("resolve_conflict", "cloud_sync", TASK,
        {text("boardId"), text("strategy"), opt_text("conflictCopyId")}),
    cmd("sync_all", "cloud_sync", TASK, {}),
    cmd("sync_from_cloud", "cloud_sync", TASK, {}),
    cmd("sync_to_cloud", "cloud_sync", TASK, {text("boardId")}),

    // Cloud image transfer.
    cmd("load_cloud_image", "cloud_upload", TASK, {text("storagePath")}, BYTES),
    cmd("upload_image_to_cloud", "cloud_upload", TASK, {text("imagePath"), text("boardId")}),

    // Sharing and snapshots.
    cmd("create_board_share", "cloud_sharing", TASK, {record("request", "CreateBoardShareRequest")}),
    cmd("create_share_link", "cloud_sharing", TASK, {record("request", "CreateShareLinkRequest")}),
    cmd("delete_board_share", "cloud_sharing", TASK, {text("shareId")}),
    cmd("delete_share_link", "cloud_sharing", TASK, {text("linkId")}),
    cmd("get_board_snapshot", "cloud_snapshots", TASK, {text("snapshotId")}),
    cmd("get_share_base_url", "cloud_sharing", TASK, {}),
    cmd("get_shared_with_me_boards", "cloud_sharing", TASK, {}),
    cmd("list_board_collaborators", "cloud_sharing", TASK, {text("boardId")}),
    cmd("list_board_shares", "cloud_sharing", TASK, {text("boardId")}),
    cmd("list_board_snapshots", "cloud_snapshots", TASK, {text("boardId")}),
    cmd("list_share_links", "cloud_sharing", TASK, {text("boardId")}),
    cmd("load_shared_board", "cloud_sharing", TASK, {text("boardId")}),
    cmd("update_board_share", "cloud_sharing", TASK, {text("shareId"), text("accessLevel")}),

    // Teams and publishing.
    cmd("backfill_cloud_thumbnails", "cloud_thumbnail_backfill", TASK,
        {text("boardId"), records("candidates", "ThumbnailCandidate")}),
    cmd("create_team_board", "cloud_team", TASK, {text("teamId"), text("boardId")}),
    cmd("demote_team_member", "cloud_team", TASK, {text("teamId"), text("userId")}),
    cmd("get_board_publish_state", "cloud_publications", TASK, {text("boardId")}),
    cmd("get_team", "cloud_team", TASK, {text("teamId")}),
    cmd("get_team_publication_usage", "cloud_publications", TASK, {text("teamId")}),
    cmd("get_user_team_id", "cloud_team", TASK, {}),
    cmd("hard_delete_team_board", "cloud_team", TASK, {text("teamId"), text("boardId")}),
    cmd("invite_team_member", "cloud_team", TASK, {text("teamId"), text("email")}),
    cmd("list_my_publications", "cloud_publications", TASK, {}),
    cmd("list_team_boards", "cloud_team", TASK, {text("teamId")}),
    cmd("list_team_publications", "cloud_publications", TASK, {text("teamId")}),
    cmd("prepare_publication_renditions", "cloud_publication_renditions", TASK, {text("boardId")}),
    cmd("promote_team_member", "cloud_team", TASK, {text("teamId"), text("userId")}),
    cmd("publish_board", "cloud_publications", TASK, {text("boardId"), text("slug")}),
    cmd("regenerate_published_board", "cloud_publications", TASK, {text("boardId")}),
    cmd("remove_team_member", "cloud_team", TASK, {text("teamId"), text("userId")}),
    cmd("rename_published_board", "cloud_publications", TASK, {text("boardId"), text("slug")}),
    cmd("restore_team_board", "cloud_team", TASK, {text("teamId"), text("boardId")}),
    cmd("soft_delete_team_board", "cloud_team", TASK, {text("teamId"), text("boardId")}),
    cmd("unpublish_board", "cloud_publications", TASK, {text("boardId")}),
    cmd("update_team_name", "cloud_team", TASK, {text("teamId"), text("name")}),
};

// The shortest and longest names in TABLE: sign_in has 7 bytes, offline_get_retry_ready_operations
// has 34. Keep both in step with the rows. A shorter name would be stored but never found; a
// longer one would index past by_length while the buckets are built.
constexpr std::size_t MIN_NAME = 7;
constexpr std::size_t MAX_NAME = 34;

// Names grouped by byte length, so a lookup compares only names of the right length.
struct Buckets {
    // The extra slot lets a length be the index itself, with 34 the last valid one.
    std::array<std::vector<const CommandSpec*>, MAX_NAME + 1> by_length;
    Buckets() {
        for (const CommandSpec& c : TABLE)
            by_length[c.name.size()].push_back(&c);
    }
};
const Buckets& buckets() {
    // Built on first use; the language runs this initialisation once even when threads arrive
    // together. Afterwards the index is only read, so lookups need no lock.
    static const Buckets b;
    return b;
}

} // namespace

std::span<const CommandSpec> command_table() {
    return TABLE;
}

// The match is exact and case-sensitive. Looking up sign_up goes to slot 7, passes sign_in and
// returns the next row. Of two rows with the same name, only the first would be found.
const CommandSpec* find_command(std::string_view name) {
    // Also guards the array access below: a requested name of 35 bytes would index past the last
    // slot.
    if (name.size() < MIN_NAME || name.size() > MAX_NAME)
        return nullptr;
    for (const CommandSpec* c : buckets().by_length[name.size()])
        if (c->name == name)
            return c;
    return nullptr;
}

// spec must refer to a row inside TABLE, as find_command returns it; the subtraction has no
// meaning for a copy. get_window_pin_support gives 0 and create_board gives 2. Inserting or moving
// rows changes these numbers, so do not store them across builds.
std::size_t command_index(const CommandSpec& spec) {
    return static_cast<std::size_t>(&spec - TABLE);
}

std::string_view arg_kind_name(ArgKind kind) {
    switch (kind) {
    case ArgKind::Text:
        return "text";
    case ArgKind::Boolean:
        return "boolean";
    case ArgKind::U64:
        return "unsigned 64-bit integer";
    case ArgKind::TextList:
        return "list of text";
    case ArgKind::Json:
        return "JSON value";
    case ArgKind::Record:
        return "record";
    case ArgKind::RecordList:
        return "list of records";
    case ArgKind::WholeRequest:
        return "whole request";
    }
    // Reached only by a value without a case above, such as an ArgKind added later and not named
    // here.
    return "?";
}

} // namespace tobrel::app
