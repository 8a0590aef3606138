// Board saves against the stand-in over real HTTP: the procedures' bodies and replies, refusals,
// the delta, the row requests around a save, and the legacy three-request upload checked in
// PostgreSQL.
#include "cloud/client/board_save.h"
#include "cloud/client/listing.h"
#include "cloud_client/standin_account.h"
#include "window_state/log_capture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

namespace {

// Uploads boards through the client and checks each upload from up to three sides: the version or
// error returned, the request as logged, and the rows left in the database. The version ties the
// steps together: creating through the procedure gives 1, each applied save adds 1, and a save
// must name the stored version or be refused. The tests therefore move p.sync_version along by
// hand, and a wrong value there turns a later check into a conflict. Faults are added just before
// the upload that is to meet them. The legacy test also depends on a flag shared by the whole
// process.
CloudElement note(const std::string& id, const std::string& text, int z = 0) {
    CloudElement e;
    e.id = id;
    e.element_type = "note";
    e.width = 10;
    e.height = 10;
    e.z_index = z;
    e.data = tobrel::json::Object{{"content", text}, {"title", ""}};
    return e;
}

// Leaves cloud_id and sync_version unset, which makes the upload a create. A test that wants a
// save sets both afterwards.
BoardUploadPayload payload(const Account& a, const std::string& id, std::vector<CloudElement> elements) {
    BoardUploadPayload p;
    p.id = id;
    p.name = "Board";
    p.user_id = a.user.id;
    // The elements were taken by value, so the user id is stamped on this copy and not on the
    // caller's.
    for (auto& e : elements)
        e.user_id = a.user.id;
    p.elements = std::move(elements);
    return p;
}

// Skips rows marked as deleted and sorts by id, so the result can be compared with a literal
// array.
json live_elements(Account& a, const std::string& board) {
    return a.tenant.sql(
        "select id, data->>'content' as content from elements where board_id = $1 and deleted_at is null "
        "order by id",
        json::array({board}));
}

// For an unknown board at(0) throws, which fails the test instead of yielding a made-up version.
int cloud_version(Account& a, const std::string& board) {
    return a.tenant.sql("select sync_version from boards where id = $1", json::array({board}))
        .at(0)
        .at("sync_version");
}

// Answers in place of the real procedure, so nothing is applied: even after a 200 made here the
// stored version is unchanged.
json reply(int status, const std::string& body) {
    return {{"type", "reply"}, {"status", status}, {"body", body}};
}

// Matches saves of an existing board only. A create calls upsert_board_atomic, so it neither meets
// nor uses up a fault set on this.
const json SAVE = {{"method", "POST"}, {"path", "/rest/v1/rpc/save_board_atomic"}};

} // namespace

TEST(BoardSaveHttp, CreateThenSaveTakeTheVersionFromTheReply) {
    auto a = make_account();
    auto p = payload(a, "b1", {note("n1", "one"), note("n2", "two", 1)});
    // The zoom, the pan and the sort key are not part of the procedure call. They follow in a
    // PATCH of the board's row, checked below.
    p.zoom = 1.5;
    p.pan_x = 2;
    p.pan_y = 3;
    p.sort_key = "a0";
    auto created = upload_board_data(a.config, a.token(), p);
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    EXPECT_EQ(*created, (SavedBoardVersion{"b1", 1}));
    auto rpc = logged(a.tenant, "/rest/v1/rpc/upsert_board_atomic");
    ASSERT_EQ(rpc.size(), 1u);
    // Only the two ends of the body are compared. Members come out sorted by name, and unset ones
    // are sent as null, not left out.
    EXPECT_EQ(rpc[0].at("body").get<std::string>().rfind(
                  R"({"p_allow_delete_all":false,"p_board_id":"b1","p_board_name":)", 0),
              0u);
    EXPECT_NE(rpc[0].at("body").get<std::string>().find(
                  R"("p_is_template":null,"p_parent_id":null,"p_settings":null})"),
              std::string::npos);
    auto patch = logged(a.tenant, "/rest/v1/boards?id=eq.b1");
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch[0].at("body"), R"({"pan_x":2.0,"pan_y":3.0,"sort_key":"a0","zoom":1.5})");

    a.tenant.clear_requests();
    // With a cloud_id the same function saves instead of creating, and sync_version becomes the
    // version the service is told to expect.
    p.cloud_id = "b1";
    p.sync_version = 1;
    p.elements = {note("n1", "ONE")};
    // With these three empty and the sort key refused, nothing is left for the PATCH, so the save
    // must be a single request.
    p.zoom = p.pan_x = p.pan_y = std::nullopt;
    p.sort_key = "a00"; // malformed: not sent
    LogCapture logs;
    auto saved = upload_board_data(a.config, a.token(), p);
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    EXPECT_EQ(*saved, (SavedBoardVersion{"b1", 2}));
    auto save = logged(a.tenant, "/rest/v1/rpc/save_board_atomic");
    ASSERT_EQ(save.size(), 1u);
    // The whole body is pinned, so a new or renamed member fails here. Unset settings go out as {}
    // in a save but as null in a create.
    EXPECT_EQ(
        save[0].at("body"),
        R"({"p_board_id":"b1","p_board_name":"Board","p_elements":[{"data":{"content":"ONE","title":""},)"
        R"("element_type":"note","height":10.0,"id":"n1","locked":false,"rotation":0.0,"width":10.0,"x":0.0,)"
        R"("y":0.0,"z_index":0}],"p_expected_sync_version":1,"p_parent_id":null,"p_settings":{}})");
    // The version came with the reply: no read-back, and nothing to patch.
    EXPECT_TRUE(logged(a.tenant, "/rest/v1/boards").empty());
    // A full save replaces the list: n2 was not in the payload, so it is no longer live.
    EXPECT_EQ(live_elements(a, "b1"), json::parse(R"([{"id":"n1","content":"ONE"}])"));
    bool warned = false;
    for (const auto& l : logs.rec->take())
        warned |= l.find("Not sending board b1's malformed sort key a00") != std::string::npos;
    EXPECT_TRUE(warned);
}

// The first six shapes carry the version 1 in some readable form. The other six must fail the
// upload, so that no version is guessed from them.
TEST(BoardSaveHttp, CreateReplyTable) {
    const struct {
        const char* shape;
        std::optional<int> version;
    } cases[] = {
        {"number", 1},
        {"string", 1},
        {"rowArray", 1},
        {"object", 1},
        {"named", 1},
        {"withCount", 1},
        {"emptyArray", std::nullopt},
        {"emptyObject", std::nullopt},
        {"fraction", std::nullopt},
        {"tooBig", std::nullopt},
        {"nullFirst", std::nullopt},
        {"notJson", std::nullopt},
    };
    auto a = make_account();
    int n = 0;
    for (const auto& c : cases) {
        a.tenant.settings({{"upsertReply", c.shape}});
        // Two elements so that withCount's elements_written (2) differs from the version (1).
        auto r = upload_board_data(a.config, a.token(),
                                   payload(a, "t" + std::to_string(++n), {note("x", "x"), note("y", "y")}));
        if (c.version) {
            ASSERT_TRUE(r.ok()) << c.shape << ": " << r.error().to_string();
            EXPECT_EQ(r->sync_version, *c.version) << c.shape;
        } else {
            ASSERT_FALSE(r.ok()) << c.shape;
            // The text after this prefix depends on the shape, so only the start is compared.
            EXPECT_EQ(r.error().to_string().rfind(
                          "Unknown error: upsert_board_atomic returned a body that is not a "
                          "sync_version: ",
                          0),
                      0u)
                << c.shape << ": " << r.error().to_string();
        }
    }
}

TEST(BoardSaveHttp, SaveReplyWithoutAVersionIsReadBackAndCountedOnlyAsTheNextOne) {
    auto a = make_account();
    ASSERT_TRUE(upload_board_data(a.config, a.token(), payload(a, "b1", {note("n1", "one")})).ok());
    auto p = payload(a, "b1", {note("n1", "two")});
    p.cloud_id = "b1";
    p.sync_version = 1;

    // The save happens, but its reply carries no version: the read-back finds 2 = 1 + 1.
    a.tenant.add_fault(SAVE, {{"type", "badJson"}});
    auto saved = upload_board_data(a.config, a.token(), p);
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    EXPECT_EQ(saved->sync_version, 2);
    // Exactly one read-back, recognised by asking for sync_version alone.
    EXPECT_EQ(logged(a.tenant, "/rest/v1/boards?id=eq.b1&select=sync_version").size(), 1u);

    // Accepted without being applied (or another device's save in between): the read-back is
    // not the next version, so no version is claimed; the failure says the save may stand.
    a.tenant.add_fault(SAVE, reply(200, ""));
    // Version 2 is now the stored one, so an applied save would read back as 3. The fault applies
    // nothing and the read-back finds 2.
    p.sync_version = 2;
    auto unknown = upload_board_data(a.config, a.token(), p);
    ASSERT_FALSE(unknown.ok());
    EXPECT_TRUE(unknown.error().save_applied);
    EXPECT_EQ(unknown.error().kind, CloudErrorKind::Unknown);

    // A read-back that finds no row.
    a.tenant.add_fault(SAVE, reply(200, ""));
    // Both faults have to be in place before the one upload: the first answers the save, the
    // second the read-back that follows it.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}}, reply(200, "[]"));
    auto gone = upload_board_data(a.config, a.token(), p);
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(gone.error().save_applied);
    // The 404 is the client's own, since the read-back was answered with a 200 and an empty array.
    EXPECT_EQ(gone.error().to_string(), "Not found (HTTP 404): Board not found after RPC upload: b1");
}

// The board stays at version 1 through every refusal up to the lost reply, which is why the saves
// in between can all name 1.
TEST(BoardSaveHttp, RefusedSaves) {
    auto a = make_account();
    ASSERT_TRUE(upload_board_data(a.config, a.token(), payload(a, "b1", {})).ok());
    auto p = payload(a, "b1", {});
    p.cloud_id = "b1";
    p.sync_version = 5;
    auto conflict = upload_board_data(a.config, a.token(), p);
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().to_string(), "Sync version conflict: expected=5, actual=1");

    // The version is still the wrong 5, yet a board that is not there is reported as such and not
    // as a conflict.
    p.cloud_id = "nowhere";
    auto missing = upload_board_data(a.config, a.token(), p);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, CloudErrorKind::BoardNotFoundOrAccessDenied);

    p.cloud_id = "b1";
    p.sync_version = 1;
    p.parent_id = "no-such-folder";
    auto parent = upload_board_data(a.config, a.token(), p);
    ASSERT_FALSE(parent.ok());
    EXPECT_EQ(parent.error().kind, CloudErrorKind::ParentRefused);
    // Cleared so that the next saves fail for their own fault and not for the parent.
    p.parent_id.reset();

    a.tenant.add_fault(SAVE, reply(500, R"({"message":"boom"})"));
    EXPECT_EQ(upload_board_data(a.config, a.token(), p).error().kind, CloudErrorKind::Server);
    a.tenant.add_fault(SAVE, {{"type", "drop"}});
    auto dropped = upload_board_data(a.config, a.token(), p);
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().kind, CloudErrorKind::Network);
    EXPECT_EQ(dropped.error().message.rfind("calling save_board_atomic: ", 0), 0u);
    // Lost after the commit: a network failure, and the save applied once, never sent again.
    a.tenant.add_fault(SAVE, {{"type", "dropAfterCommit"}});
    // A second attempt would have named version 1 against a stored 2 and come back as a conflict,
    // so the network error also speaks for a single sending.
    EXPECT_EQ(upload_board_data(a.config, a.token(), p).error().kind, CloudErrorKind::Network);
    EXPECT_EQ(cloud_version(a, "b1"), 2);
    EXPECT_EQ(logged(a.tenant, "/rest/v1/rpc/save_board_atomic").back().at("outcome"), "droppedAfterCommit");
    // Catches up with the stored version, so that the uploads below are not refused merely for
    // being stale.
    p.sync_version = 2;

    // Each of the two last uploads changes one field of a copy, which leaves that field as the
    // only reason for the refusal.
    auto no_user = p;
    no_user.user_id.reset();
    EXPECT_EQ(upload_board_data(a.config, a.token(), no_user).error().to_string(),
              "Unknown error: Board is missing user_id, cannot upload");
    auto bad_id = p;
    bad_id.cloud_id = "b/1";
    EXPECT_EQ(upload_board_data(a.config, a.token(), bad_id).error().kind, CloudErrorKind::Unknown);
    EXPECT_EQ(cloud_version(a, "b1"), 2); // nothing else of the above reached the board
}

// Of three elements a is changed, b removed and c left alone. c is not mentioned in the request
// and must stay live, whereas a full save would have dropped it.
TEST(BoardSaveHttp, DeltaSendsOnlyTheChangedRows) {
    auto a = make_account();
    ASSERT_TRUE(upload_board_data(a.config, a.token(),
                                  payload(a, "b1", {note("a", "1"), note("b", "2"), note("c", "3")}))
                    .ok());
    a.tenant.clear_requests();
    auto delta = payload(a, "b1", {note("a", "changed")});
    delta.cloud_id = "b1";
    delta.sync_version = 1;
    auto saved = upload_board_delta(a.config, a.token(), delta, {"b"});
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    EXPECT_EQ(saved->sync_version, 2);
    auto rpc = logged(a.tenant, "/rest/v1/rpc/save_board_delta");
    ASSERT_EQ(rpc.size(), 1u);
    EXPECT_EQ(
        rpc[0].at("body"),
        R"({"p_board_id":"b1","p_board_name":"Board","p_changed_elements":[{"data":{"content":"changed",)"
        R"("title":""},"element_type":"note","height":10.0,"id":"a","locked":false,"rotation":0.0,"width":10.0,)"
        R"("x":0.0,"y":0.0,"z_index":0}],"p_expected_sync_version":1,"p_parent_id":null,)"
        R"("p_removed_element_ids":["b"],"p_settings":{}})");
    EXPECT_EQ(live_elements(a, "b1"),
              json::parse(R"([{"id":"a","content":"changed"},{"id":"c","content":"3"}])"));

    delta.sync_version = 1; // stale
    auto conflict = upload_board_delta(a.config, a.token(), delta, {});
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().to_string(), "Sync version conflict: expected=1, actual=2");
    // The version is still stale here, but the error is not a conflict: the malformed id is
    // refused before versions are compared.
    EXPECT_EQ(upload_board_delta(a.config, a.token(), delta, {"bad id"}).error().kind,
              CloudErrorKind::Unknown);
    // Without a cloud board there is nothing for a delta to apply to, so it is refused and does
    // not turn into a create.
    delta.cloud_id.reset();
    EXPECT_EQ(upload_board_delta(a.config, a.token(), delta, {}).error().message,
              "save_board_delta requires an existing cloud board; use upload_board_data");
}

TEST(BoardSaveHttp, RowRequests) {
    auto a = make_account();
    // The rows are written by SQL to get a version of 4, a parent and a deleted board without a
    // chain of saves. The folder goes in before the board that names it.
    a.tenant.sql("insert into boards (id, user_id, name) values ('folder', $1, 'F')",
                 json::array({a.user.id}));
    a.tenant.sql(
        "insert into boards (id, user_id, name, parent_id, sync_version) values ('b1', $1, 'B', 'folder', 4)",
        json::array({a.user.id}));
    a.tenant.sql("insert into boards (id, user_id, name, deleted_at) values ('gone', $1, 'G', now())",
                 json::array({a.user.id}));
    auto probe = fetch_board_metadata(a.config, a.token(), "b1");
    ASSERT_TRUE(probe.ok()) << probe.error().to_string();
    ASSERT_TRUE(probe->has_value());
    EXPECT_EQ((*probe)->sync_version, 4);
    EXPECT_EQ((*probe)->parent_id, "folder");
    EXPECT_EQ(logged(a.tenant, "/rest/v1/boards?select=")[0].at("path"),
              "/rest/v1/boards?select=id,name,sync_version,updated_at,parent_id&deleted_at=is.null&id=eq.b1");
    // A deleted board is a success without a value here, while fetch_board_sync_version below
    // treats a missing row as an error.
    EXPECT_FALSE(fetch_board_metadata(a.config, a.token(), "gone")->has_value());
    EXPECT_EQ(fetch_board_metadata(a.config, a.token(), "a&b").error().kind, CloudErrorKind::Unknown);

    EXPECT_EQ(*fetch_board_sync_version(a.config, a.token(), "b1"), 4);
    auto none = fetch_board_sync_version(a.config, a.token(), "nowhere");
    EXPECT_EQ(none.error().to_string(), "Not found (HTTP 404): Board not found after RPC upload: nowhere");
    // An object holding the right member is still refused, because the reply has to be an array of
    // rows.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}}, reply(200, R"({"sync_version":4})"));
    EXPECT_EQ(fetch_board_sync_version(a.config, a.token(), "b1")
                  .error()
                  .message.rfind("Failed to parse sync_version response: ", 0),
              0u);

    // Only zoom: one member; nothing to send: no request.
    a.tenant.clear_requests();
    // The board id is passed separately, so the payload can stay empty except for the field under
    // test.
    BoardUploadPayload p;
    p.zoom = 2;
    ASSERT_TRUE(patch_board_viewport(a.config, a.token(), "b1", p).ok());
    p.zoom.reset();
    p.sort_key = "Zz";
    ASSERT_TRUE(patch_board_viewport(a.config, a.token(), "b1", p).ok());
    // A malformed key is left out, and as it was the only field there is no request. The call
    // still succeeds, which is why three calls leave two patches.
    p.sort_key = "1a";
    ASSERT_TRUE(patch_board_viewport(a.config, a.token(), "b1", p).ok());
    auto patches = logged(a.tenant, "/rest/v1/boards?id=eq.b1");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].at("body"), R"({"zoom":2.0})");
    EXPECT_EQ(patches[1].at("body"), R"({"sort_key":"Zz"})");
}

// Follows the upload made of separate requests, used when the service lacks the upsert procedure.
// Without one transaction around them, the order of the writes and the undoing of a failed one are
// what keep the board whole.
TEST(BoardSaveHttp, LegacyUploadBumpsTheVersionLastAndRestoresAfterAFailedInsert) {
    // The flag belongs to the process, not the account. It is cleared first so that the client
    // really tries the procedure and finds it missing, whatever ran before.
    UPSERT_BOARD_ATOMIC_MISSING.store(false);
    auto a = make_account("legacy");
    auto p = payload(a, "b1", {note("n1", "one"), note("n2", "two")});
    auto created = upload_board_data(a.config, a.token(), p);
    ASSERT_TRUE(created.ok()) << created.error().to_string();
    EXPECT_TRUE(UPSERT_BOARD_ATOMIC_MISSING.load());
    // Two, where the procedure would give 1: the row is written first and its version raised by
    // the last request.
    EXPECT_EQ(created->sync_version, 2);
    EXPECT_EQ(live_elements(a, "b1").size(), 2u);
    // The order of the writes: row at its present version, elements, then the new version.
    std::vector<std::string> order;
    // Paths are cut to 40 characters, which keeps the board filter but drops the changing rest of
    // the query.
    for (const auto& e : a.tenant.requests())
        order.push_back(e.at("method").get<std::string>() + " " +
                        e.at("path").get<std::string>().substr(0, 40));
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order[0], "POST /rest/v1/rpc/upsert_board_atomic");
    EXPECT_EQ(order[1], "POST /rest/v1/boards");
    EXPECT_EQ(order[2].rfind("PATCH /rest/v1/elements?board_id=eq.b1&del", 0), 0u);
    EXPECT_EQ(order[3], "POST /rest/v1/elements");
    EXPECT_EQ(order[4], "PATCH /rest/v1/boards?id=eq.b1");
    // Cleared again so that later tests in this process do not start on the legacy path.
    UPSERT_BOARD_ATOMIC_MISSING.store(false);

    // While the insert is held, the row still shows the old version: never the new one without
    // its elements.
    a.tenant.clear_requests();
    p.cloud_id = "b1";
    p.sync_version = 2;
    // Built through payload() so that the new element carries the user id, which a bare note()
    // leaves unset.
    p.elements = payload(a, "b1", {note("n1", "ONE")}).elements;
    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/elements"}}, {{"type", "hold"}});
    std::optional<CloudResult<SavedBoardVersion>> held;
    // The upload blocks while its insert is held, so it runs on a thread of its own and the test
    // can look at the database meanwhile. It fills held by reference, which is read only after the
    // join.
    std::thread t([&] { held.emplace(upload_board_data_legacy(a.config, a.token(), p)); });
    // Waits until the insert has arrived. Otherwise the version could be read before the upload
    // had got that far, and the check would prove nothing.
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    EXPECT_EQ(cloud_version(a, "b1"), 2);
    a.tenant.release(a.tenant.holds().at(0).at("id"));
    t.join();
    ASSERT_TRUE(held->ok()) << held->error().to_string();
    EXPECT_EQ(cloud_version(a, "b1"), 3);
    EXPECT_EQ(live_elements(a, "b1"), json::parse(R"([{"id":"n1","content":"ONE"}])"));

    // A refused insert and a dropped one: the rows this upload marked are live again, and the
    // version stays.
    p.sync_version = 3;
    p.elements = payload(a, "b1", {note("n1", "lost")}).elements;
    // One round has the service refuse the insert, the other loses the connection. The version
    // must stay at 3 in both, so the same payload serves twice.
    for (const json& action : {reply(500, R"({"message":"boom"})"), json{{"type", "drop"}}}) {
        a.tenant.clear_requests();
        a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/elements"}}, action);
        auto failed = upload_board_data_legacy(a.config, a.token(), p);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(live_elements(a, "b1"), json::parse(R"([{"id":"n1","content":"ONE"}])")) << action.dump();
        EXPECT_EQ(cloud_version(a, "b1"), 3);
        // The restore picks rows by the deletion time this upload wrote, so rows deleted earlier
        // stay deleted: n2, dropped by the save before, does not come back.
        auto restore = logged(a.tenant, "/rest/v1/elements?board_id=eq.b1&deleted_at=eq.");
        ASSERT_EQ(restore.size(), 1u);
        // The time's +00:00 has to be percent-encoded. A bare plus in a query is read as a space,
        // and the filter would no longer name the time that was written.
        EXPECT_NE(restore[0].at("path").get<std::string>().find("%2B00%3A00"), std::string::npos);
    }
}
