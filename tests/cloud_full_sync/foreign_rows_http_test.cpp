// Rows that another client (an editor with an edit share, through plain REST as the hosted
// service's clients write them) puts on the owner's board, followed by the owner's own edit and
// two syncs: the cloud's rows counted in SQL. Nothing the owner did not delete is deleted, her
// edit reaches the cloud, and no error stays.
#include "cloud_full_sync/sync_device.h"
#include "storage/limits.h"

#include <gtest/gtest.h>

using namespace tobrel;
using namespace tobrel::testing;

namespace {

// One element row as another client posts it: `fields` is raw JSON text of the members beyond
// the row's identity, so values a JavaScript number cannot hold reach the service as sent.
using Row = std::pair<std::string, std::string>; // id, text
Row foreign_row(const std::string& board, const std::string& owner, const std::string& id,
                const std::string& fields) {
    return {id, R"({"board_id":")" + board + R"(","id":")" + id + R"(","user_id":")" + owner + "\"," +
                    fields + "}"};
}

std::string plain_note_fields(int i) {
    return R"("element_type":"note","x":)" + std::to_string(i % 500) + R"(,"y":1,"width":10,"height":10,)" +
           R"("rotation":0,"z_index":)" + std::to_string(i + 10) + R"(,"data":{"title":"","content":"x"})";
}

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + "1" +
           std::string(static_cast<std::size_t>(levels), ']');
}

struct ForeignCase {
    const char* what;
    // Raw rows another client posts (empty for a case that writes otherwise).
    std::function<std::vector<Row>(const std::string& board, const std::string& owner)> rows;
    bool bad_sort_key = false;
    // The board is more than a local board may hold: refused with an item error each sync.
    bool too_many = false;
};

} // namespace

TEST(ForeignRows, KeptThroughTheOwnersEditAndTwoSyncs) {
    const std::vector<ForeignCase> cases = {
        {"an element of a kind this version does not know",
         [](const std::string& b, const std::string& o) {
             return std::vector<Row>{foreign_row(
                 b, o, "sticker1",
                 R"("element_type":"sticker","x":5,"y":5,"width":40,"height":40,"rotation":0,"z_index":7,"data":{"emoji":"*"})")};
         }},
        {"data holding a number beyond the double range",
         [](const std::string& b, const std::string& o) {
             return std::vector<Row>{foreign_row(
                 b, o, "huge1",
                 R"("element_type":"note","x":1,"y":1,"width":10,"height":10,"rotation":0,"z_index":8,"data":{"title":"t","content":"c","weight":1e400})")};
         }},
        {"NaN and Infinity in the box",
         [](const std::string& b, const std::string& o) {
             return std::vector<Row>{
                 foreign_row(
                     b, o, "nan1",
                     R"("element_type":"note","x":"NaN","y":1,"width":10,"height":10,"rotation":0,"z_index":8,"data":{})"),
                 foreign_row(
                     b, o, "inf1",
                     R"("element_type":"note","x":1,"y":"Infinity","width":10,"height":10,"rotation":"-Infinity","z_index":9,"data":{})")};
         }},
        {"data nested 130 levels deep",
         [](const std::string& b, const std::string& o) {
             return std::vector<Row>{foreign_row(
                 b, o, "deep1",
                 R"("element_type":"note","x":1,"y":1,"width":10,"height":10,"rotation":0,"z_index":8,"data":{"title":"t","deep":)" +
                     nested(129) + "}")};
         }},
        {"10,500 elements",
         [](const std::string& b, const std::string& o) {
             std::vector<Row> rows;
             for (int i = 0; i < 10'498; ++i)
                 rows.push_back(foreign_row(b, o, "m" + std::to_string(i), plain_note_fields(i)));
             return rows;
         },
         false, true},
        {"a sort key of 150 '!'", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device a;
        const StandInUser editor = a.tenant.create_user("editor@example.test");
        const auto ids = make_boards(a.area(), {"Board", "Other"}, [](int) {
            return std::vector<model::Element>{note("n0", "first", 0), note("n1", "second", 1)};
        });
        const std::string board = ids.at(0), other = ids.at(1);
        // Twice: the second pull finds the board order the first one pushed.
        ASSERT_EQ(a.sync().at("success"), true);
        ASSERT_EQ(a.sync().at("success"), true);
        a.tenant.sql("insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) "
                     "values ($1, $2, 'editor@example.test', 'edit')",
                     Json::array({board, editor.id}));

        // The other client's write, then its save of the board (which moves the board's version on).
        std::vector<std::string> foreign_ids;
        if (c.rows) {
            const auto rows = c.rows(board, a.user.id);
            std::string body = "[";
            for (std::size_t i = 0; i < rows.size(); ++i) {
                body += (i ? "," : "") + rows[i].second;
                foreign_ids.push_back(rows[i].first);
            }
            body += "]";
            const auto posted = http_request("POST", a.tenant.url() + "/rest/v1/elements",
                                             {{"apikey", a.tenant.anon_key()},
                                              {"Authorization", "Bearer " + editor.access_token},
                                              {"Content-Type", "application/json"},
                                              {"Prefer", "return=minimal"}},
                                             body, std::chrono::seconds(120));
            ASSERT_EQ(posted.status, 201) << posted.body;
            const int version =
                a.tenant.sql("select sync_version from boards where id = $1", Json::array({board}))
                    .at(0)
                    .at("sync_version");
            const Json save = {{"p_board_id", board},
                               {"p_board_name", "Board"},
                               {"p_changed_elements", Json::array()},
                               {"p_expected_sync_version", version},
                               {"p_parent_id", nullptr},
                               {"p_removed_element_ids", Json::array()},
                               {"p_settings", Json::object()}};
            const auto saved = http_request("POST", a.tenant.url() + "/rest/v1/rpc/save_board_delta",
                                            {{"apikey", a.tenant.anon_key()},
                                             {"Authorization", "Bearer " + editor.access_token},
                                             {"Content-Type", "application/json"}},
                                            save.dump());
            ASSERT_EQ(saved.status, 200) << saved.body;
        }
        if (c.bad_sort_key) {
            a.tenant.sql("update boards set sort_key = repeat('!', 150) where id = $1", Json::array({board}));
            a.tenant.sql("update boards set sort_key = 'a5' where id = $1", Json::array({other}));
        }
        const auto live = [&] {
            return a.tenant
                .sql("select count(*)::int as n from elements where board_id = $1 and deleted_at is null",
                     Json::array({board}))
                .at(0)
                .at("n")
                .get<int>();
        };
        const int live_before = live();
        EXPECT_EQ(live_before, 2 + static_cast<int>(foreign_ids.size()));

        auto check_reply = [&](const Json& reply) {
            if (c.too_many) {
                bool named = false;
                for (const auto& e : reply.at("errors"))
                    named = named || (e.at("itemId") == board &&
                                      e.at("message").get<std::string>().find(
                                          "has 10500 elements in the cloud") != std::string::npos);
                // After three runs: listed as not up to date, which the footer does not call synced.
                for (const auto& e : reply.value("boardsWithStalledUpdates", Json::array()))
                    named = named || e.at("boardId") == board;
                EXPECT_TRUE(named) << reply.dump();
            } else {
                EXPECT_EQ(reply.at("success"), true) << reply.dump();
                EXPECT_TRUE(reply.at("errors").empty()) << reply.dump();
            }
        };
        check_reply(a.sync());
        if (c.bad_sort_key) {
            EXPECT_EQ(storage::find_board(a.list().boards, other)->sort_key, "a5");
            EXPECT_NE(storage::find_board(a.list().boards, board)->sort_key, std::string(150, '!'));
        }

        // The owner's edit, then two syncs.
        auto doc = storage::read_board_file(board);
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_LE(doc->elements.size(), storage::MAX_ELEMENTS_PER_BOARD);
        bool edited = false;
        for (auto& el : doc->elements)
            if (auto* n = el.as<model::NoteElement>(); n && n->id == "n0") {
                n->content = "her edit";
                ASSERT_TRUE(storage::save_elements_patch(a.area(), doc->board, {el}, {}, std::nullopt).ok());
                edited = true;
            }
        ASSERT_TRUE(edited);
        check_reply(a.sync());
        check_reply(a.sync());

        // Nothing deleted that she did not delete; every row of the other client still live.
        EXPECT_EQ(live(), live_before);
        EXPECT_EQ(
            a.tenant
                .sql("select count(*)::int as n from elements where board_id = $1 and deleted_at is not null",
                     Json::array({board}))
                .at(0)
                .at("n"),
            0);
        for (const auto& id : foreign_ids)
            EXPECT_EQ(a.tenant
                          .sql("select count(*)::int as n from elements where board_id = $1 and id = $2 and "
                               "deleted_at is null",
                               Json::array({board, id}))
                          .at(0)
                          .at("n"),
                      1)
                << id;
        // Her edit is in the cloud: on the board itself, or (the board being more than this device
        // holds) on the copy of her local work.
        const Json edits = a.tenant.sql(
            "select e.board_id from elements e join boards b on b.id = e.board_id where b.user_id = $1 and "
            "b.deleted_at is null and e.deleted_at is null and e.data ->> 'content' = 'her edit'",
            Json::array({a.user.id}));
        ASSERT_EQ(edits.size(), 1u) << edits.dump();
        if (c.too_many)
            EXPECT_NE(edits.at(0).at("board_id"), board);
        else
            EXPECT_EQ(edits.at(0).at("board_id"), board);
    }
}
