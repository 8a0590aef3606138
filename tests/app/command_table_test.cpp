/*
 * Holds the command table to totals, names and argument keys written out by hand, so that an edit
 * to the table has to be repeated here on purpose. The first test walks the table once, tallies it
 * and looks each name up again through find_command. The second feeds find_command near misses
 * that must find nothing. The third flattens the table into one line of text and compares it with
 * a literal, which makes the order of the commands count as well.
 */
#include "app/binding.h"
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

using namespace tobrel::app;

TEST(CommandTable, CountsAndNameLengths) {
    const auto table = command_table();
    ASSERT_EQ(table.size(), 110u);
    // insert() reports false for a name already present, which is how a duplicate shows.
    std::set<std::string_view> names;
    std::map<std::size_t, int> per_length;
    int ui = 0, none = 0, keyed = 0, whole = 0, bytes = 0;
    for (const CommandSpec& c : table) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        ++per_length[c.name.size()];
        ui += c.runs == Runs::UiThread;
        bytes += c.reply == ReplyKind::Bytes;
        // The three groups exclude each other and together cover the table: 39 + 69 + 2 = 110.
        // Adding a command therefore changes the size above and one of these totals.
        if (c.arg_count == 0)
            ++none;
        else if (c.takes_whole_request())
            ++whole;
        else
            ++keyed;
        // Addresses are compared, not contents, so the lookup must return the table's own entry.
        // The loop variable has to stay a reference, as a copy would have another address.
        EXPECT_EQ(find_command(c.name), &c);
    }
    EXPECT_EQ(ui, 7);
    EXPECT_EQ(none, 39);
    EXPECT_EQ(keyed, 69);
    EXPECT_EQ(whole, 2);
    EXPECT_EQ(bytes, 4);
    // The map is sorted by length, so its first key is the shortest name and its last key the
    // longest.
    EXPECT_EQ(per_length.begin()->first, 7u);
    EXPECT_EQ(per_length.rbegin()->first, 34u);
    // No more than 15 names may share one length.
    for (const auto& [len, n] : per_length)
        EXPECT_LE(n, 15) << len;
    for (std::size_t empty : {28u, 29u, 32u, 33u})
        EXPECT_EQ(per_length.count(empty), 0u);
    // Seven names here and a total of seven above mean that no other command runs on the UI
    // thread. The four names below settle the byte replies in the same way.
    for (const char* ui_name :
         {"check_cloud_config", "cancel_oauth_sign_in", "get_user_context", "set_user_context",
          "get_window_pin_support", "set_back_button_active", "get_backend_settings"})
        EXPECT_EQ(find_command(ui_name)->runs, Runs::UiThread) << ui_name;
    for (const char* b : {"load_image", "load_image_pixels", "load_cloud_image", "read_external_image"})
        EXPECT_EQ(find_command(b)->reply, ReplyKind::Bytes) << b;
}

TEST(CommandTable, NamesCompareExactly) {
    EXPECT_NE(find_command("get_board"), nullptr);
    // The empty name is shorter than any in the table, and the last one, at 35 characters, is one
    // longer than the longest.
    for (const char* near : {"Get_board", "get_board ", " get_board", "get-board", "get_boar", "GET_BOARD",
                             "", "plugin:log|log", "offline_get_retry_ready_operations_"})
        EXPECT_EQ(find_command(near), nullptr) << near;
    // The length of 10 takes in the zero byte after the nine letters. A lookup that stopped at
    // that byte would wrongly find get_board.
    EXPECT_EQ(find_command(std::string("get_board\0", 10)), nullptr);
    // No command has 28 characters, so this asks for a length with no candidates at all.
    EXPECT_EQ(find_command(std::string(28, 'a')), nullptr);
}

// The first argument of every keyed command, in the order the commands are declared; written out
// independently of the table so that a slip in either shows.
TEST(CommandTable, FirstArgumentOfEveryKeyedCommand) {
    // The pieces join into one string, and the space that ends a piece separates it from the next,
    // so it must not be lost when lines are edited. A "?" marks an optional first argument, as in
    // set_user_context:userId?.
    const char* expected =
        "set_back_button_active:active create_board:name delete_board:boardId get_board:boardId "
        "save_board:boardData save_elements_patch:board set_board_placement:boardId "
        "update_board_parent:boardId "
        "cleanup_orphan_images:gcStartTimestamp delete_image:imagePath load_image:imagePath "
        "load_image_pixels:imagePath "
        "read_external_image:filePath change_data_location:newPath claim_local_boards:userId "
        "delete_old_data:oldPath pick_export_path:defaultName set_user_context:userId? "
        "validate_data_location:path get_account_preferences:userId invoke_edge_function:functionName "
        "reset_password:email set_account_preferences:userId sign_in:email sign_in_with_oauth:provider "
        "sign_up:email apply_remote_change:table keep_board_as_new:boardId "
        "queue_sync_operation:operationType "
        "set_auto_delete_orphaned_boards:enabled offline_queue_operation:operationType "
        "offline_remove_operation:operationId offline_set_online:online "
        "offline_update_operation_status:operationId resolve_conflict:boardId sync_to_cloud:boardId "
        "load_cloud_image:storagePath upload_image_to_cloud:imagePath create_board_share:request "
        "create_share_link:request delete_board_share:shareId delete_share_link:linkId "
        "get_board_snapshot:snapshotId list_board_collaborators:boardId list_board_shares:boardId "
        "list_board_snapshots:boardId "
        "list_share_links:boardId load_shared_board:boardId update_board_share:shareId "
        "backfill_cloud_thumbnails:boardId create_team_board:teamId demote_team_member:teamId "
        "get_board_publish_state:boardId get_team:teamId get_team_publication_usage:teamId "
        "hard_delete_team_board:teamId invite_team_member:teamId list_team_boards:teamId "
        "list_team_publications:teamId prepare_publication_renditions:boardId promote_team_member:teamId "
        "publish_board:boardId regenerate_published_board:boardId remove_team_member:teamId "
        "rename_published_board:boardId restore_team_board:teamId soft_delete_team_board:teamId "
        "unpublish_board:boardId update_team_name:teamId";
    std::ostringstream got;
    for (const CommandSpec& c : command_table()) {
        // Commands without arguments must be skipped before args()[0] is read, as they have no
        // first element.
        if (c.arg_count == 0 || c.takes_whole_request())
            continue;
        // The position is 0 only before the first write, so the text starts without a space.
        if (got.tellp() > 0)
            got << ' ';
        got << c.name << ':' << c.args()[0].key << (c.args()[0].optional ? "?" : "");
    }
    EXPECT_EQ(got.str(), expected);
}
