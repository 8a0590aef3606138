/*
 * Sends requests through CommandDispatcher to small test bodies bound under real command names and
 * compares the replies as text. In most tests a Fixture queues the tasks in a Deferred, and call()
 * dispatches, runs the queue on the same thread and returns the one reply. Other tests replace
 * that arrangement to show what happens when a task is dropped, refused or run on worker threads.
 * The last test leaves the dispatcher out and checks that bind() throws when a body does not fit
 * the command table.
 */
#include "app/command_dispatcher.h"

#include "app/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

using namespace tobrel;
using namespace tobrel::app;

namespace {

// A record type read by hand (a specialised reader): needs an "id" text.
struct Item {
    std::string id;
};

// A record described for the JSON engine: read and written through its description.
struct View {
    double zoom = 0;
    std::optional<std::string> label;
};
// The order of the fields matters, because a View may also arrive as an array read by position:
// [1.5,"x"] sets zoom to 1.5. A missing zoom is an error, while an empty label is left out on
// writing, so a View of 0.5 without a label becomes {"zoom":0.5}.
constexpr auto json_record(json::Of<View>) {
    using namespace json::describe;
    return record<View>("struct View", field("zoom", &View::zoom, required, needs_value),
                        field("label", &View::label, optional, may_leave_off));
}

} // namespace

// Both specialisations stand outside the unnamed namespace, because a template can be specialised
// only from a namespace that encloses it. They must also come before test_commands(), whose bind()
// calls use them.
template <> struct tobrel::app::ArgReader<Item> {
    static Result<Item> read(const json::Value& v) {
        // The checks run from the outside in, and each has its own message: not an object, no
        // "id", then an "id" of the wrong type. Thus {} fails with a missing field, and {"id":1}
        // with an invalid type that names the integer.
        if (!v.is_object())
            return fail(json::invalid_type(json::found(v), "struct Item"));
        const json::Value* id = v.find("id");
        if (!id)
            return fail(json::missing_field("id"));
        if (!id->is_string())
            return fail(json::invalid_type(json::found(*id), json::EXPECT_STRING));
        return Item{id->as_string()};
    }
};
// Used for each element when a body returns a list, so items "a" and "b" are written as
// [{"id":"a"},{"id":"b"}].
template <> struct tobrel::app::ReplyWriter<Item> {
    static void write(json::Writer& w, const Item& i) {
        w.begin_object();
        w.key("id");
        w.string(i.id);
        w.end_object();
    }
};

namespace {

using Opt = std::optional<std::string>;

// An empty optional turns into a default Value, which is written as null. This makes an argument
// that was left out visible in the reply.
json::Value opt_value(const Opt& o) {
    return o ? json::Value(*o) : json::Value();
}

// Test bodies bound to real command names; each answers what it read, so the checks see exactly
// what reached the body.
std::shared_ptr<Commands> test_commands(std::atomic<int>* calls = nullptr) {
    auto c = std::make_shared<Commands>();
    // The pointer is copied into each body that counts, so the counter must outlive the Commands.
    // With no counter given, the bodies run without counting.
    const auto count = [calls] {
        if (calls)
            ++*calls;
    };
    c->bind("get_board",
            [](const Context&, std::string id) -> Result<json::Value> { return json::Value(id); });
    // A parentId that is left out and one that is null both arrive as an empty optional, so both
    // are answered with ["b",null].
    c->bind("update_board_parent", [](const Context&, std::string id, Opt parent) -> Result<json::Value> {
        return json::Value(json::Array{json::Value(id), opt_value(parent)});
    });
    c->bind("sign_in", [count](const Context&, std::string, std::string) -> Result<void> {
        count();
        return {};
    });
    // The unnamed third parameter is needed although the body ignores it: bind() compares the
    // signature with the table and throws when the two differ.
    c->bind("create_board",
            [](const Context&, std::string name, std::optional<bool> t,
               std::optional<std::vector<Item>>) -> Result<json::Value> {
                return json::Value(json::Array{json::Value(name), t ? json::Value(*t) : json::Value()});
            });
    // The number goes back unchanged, so 18446744073709551615, the largest 64-bit value, shows
    // that it never passes through a double or a signed type.
    c->bind("cleanup_orphan_images",
            [](const Context&, std::uint64_t ts) -> Result<std::uint64_t> { return ts; });
    c->bind("invoke_edge_function",
            [](const Context&, std::string, std::string, Opt body) -> Result<Opt> { return body; });
    // A json::Value parameter accepts null as a real value. Only a missing key fails, since the
    // argument is not optional.
    c->bind("set_account_preferences",
            [](const Context&, std::string, json::Value prefs) -> Result<json::Value> { return prefs; });
    c->bind("offline_queue_operation",
            [](const Context&, std::string, std::string, Opt, json::Value data) -> Result<json::Value> {
                return data;
            });
    // Packs all four arguments into one array: the board's id, the changed ids, the number of
    // removed ids and the zoom, or null without a viewport. One removed id and a zoom of 2 give
    // ["b",[],1,2.0].
    c->bind("save_elements_patch",
            [](const Context&, Item board, std::vector<Item> changed, std::vector<std::string> removed,
               std::optional<View> viewport) -> Result<json::Value> {
                json::Array ids;
                for (const auto& i : changed)
                    ids.emplace_back(i.id);
                return json::Value(json::Array{json::Value(board.id), json::Value(std::move(ids)),
                                               json::Value(static_cast<unsigned long long>(removed.size())),
                                               viewport ? json::Value(viewport->zoom) : json::Value()});
            });
    c->bind("list_boards", [count](const Context&) -> Result<std::vector<Item>> {
        count();
        return std::vector<Item>{{"a"}, {"b"}};
    });
    c->bind("delete_board", [](const Context&, std::string) -> Result<void> { return {}; });
    // A failure returned by a body reaches the caller word for word, without the "invalid args"
    // prefix that argument errors get.
    c->bind("reset_password",
            [](const Context&, std::string) -> Result<void> { return fail("Email not valid"); });
    // Throws where a body should return a failure. The dispatcher has to turn this into a general
    // message, and "boom" must not appear in the reply.
    c->bind("sign_up", [](const Context&, std::string, std::string) -> Result<void> {
        throw std::runtime_error("boom");
    });
    // The body succeeds, but JSON has no form for NaN, so the request fails only when the reply is
    // written.
    c->bind("offline_get_config",
            [](const Context&) -> Result<json::Value> { return json::Value(std::nan("")); });
    // The length of 5 keeps the zero byte, which would otherwise end the literal. With it, the
    // test can tell whether a reply is cut short at a zero.
    c->bind("load_image", [](const Context&, std::string p) -> Result<Bytes> {
        return Bytes{std::string("\x89PNG\0", 5) + p};
    });
    // Answers with the body, whether it was marked as JSON, and one header or null, so that a test
    // sees each part of the request that got through.
    c->bind("save_image", [](const Context&, WholeRequest r) -> Result<json::Value> {
        const std::string* id = r.header("X-Image-Id");
        return json::Value(json::Array{json::Value(r.body), json::Value(r.body_is_json),
                                       id ? json::Value(*id) : json::Value()});
    });
    c->bind("set_back_button_active", [](const Context&, bool) -> Result<void> { return {}; });
    c->bind("get_user_context", [](const Context&) -> Result<std::string> { return std::string("local"); });
    // The second View has no label, which exercises leaving the field off in a reply.
    c->bind("get_sync_state", [](const Context&) -> Result<std::vector<View>> {
        return std::vector<View>{{1, "a"}, {0.5, {}}};
    });
    return c;
}

// Runs every task at once on the calling thread, after dispatch has returned.
struct Deferred {
    std::vector<std::function<void()>> tasks;
    // The returned function keeps a pointer to this Deferred, so the Deferred must stay where it
    // is and live as long as anything may spawn through it.
    CommandDispatcher::Spawn spawn() {
        return [this](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
    }
    void run_all() {
        // The list is emptied before the first task runs. A task that spawns another then appends
        // to the new list and does not disturb the loop; the added task waits for the next
        // run_all().
        auto t = std::exchange(tasks, {});
        for (auto& fn : t)
            fn();
    }
};

// The count is kept beside the reply because a second answer would otherwise just overwrite the
// first and go unnoticed.
struct Answer {
    int count = 0;
    Reply reply;
};

// The true marks the body as JSON text. The text is passed on unparsed, so callers can also send
// malformed bodies.
Request json_request(std::string name, std::string body) {
    return Request{std::move(name), std::move(body), true, {}};
}

// Dispatches and runs the task, returning the one reply (failing the test on zero or two).
Reply call(CommandDispatcher& d, Deferred& q, Request r) {
    Answer a;
    // The callback refers to a local variable, so the answer has to arrive before this function
    // returns. Running the queue right after the dispatch sees to that for task commands.
    d.dispatch(std::move(r), [&a](Reply rep) {
        ++a.count;
        a.reply = std::move(rep);
    });
    q.run_all();
    // EXPECT is used because the ASSERT macros work only in functions that return void. Without an
    // answer the caller gets a default Reply.
    EXPECT_EQ(a.count, 1);
    return a.reply;
}

struct Fixture {
    // The order of these members matters. The dispatcher's initialiser takes the address of calls
    // and a function bound to q, so both must be declared before it, and they are then destroyed
    // after it.
    Deferred q;
    std::atomic<int> calls{0};
    CommandDispatcher d{CommandDispatcher::Options{test_commands(&calls), nullptr, {}, q.spawn()}};
    Reply operator()(std::string name, std::string body) {
        return call(d, q, json_request(std::move(name), std::move(body)));
    }
};

void expect_ok(const Reply& r, const std::string& body) {
    EXPECT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, body);
}
// An error travels as a JSON string, so the plain message is quoted and escaped here before the
// comparison.
void expect_fail(const Reply& r, const std::string& message) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, detail::json_string(message));
}

} // namespace

TEST(Dispatcher, UnknownAndUnboundNamesAreNotFound) {
    Fixture f;
    for (const char* name : {"Get_board", "get_board ", "get-board", "nothing_like_it", "a\"b"})
        expect_fail(f(name, "{}"), std::string("Command ") + name + " not found");
    // Declared, but no body is bound here: answered exactly like an unknown name.
    expect_fail(f("sync_all", "{}"), "Command sync_all not found");
    // Spells out the escaped text by hand, so that this one check does not depend on the
    // json_string() helper that expect_fail() uses.
    EXPECT_EQ(f("a\"b", "{}").body, "\"Command a\\\"b not found\"");
}

TEST(Dispatcher, ArgumentKinds) {
    Fixture f;
    struct Row {
        const char* name;
        const char* body;
        bool ok;
        std::string expected; // reply JSON on success, the message on failure
    };
    const std::string ia = "invalid args `";
    // The rows fix these rules. Unknown keys are ignored, and keys compare with regard to case, so
    // boardid does not count as boardId. An empty body or an array has no keys, so the first
    // required argument is reported missing. Arguments are read in the table's order and the first
    // failure ends the reading: with a bad email and a bad password only email is named. A command
    // without arguments ignores its body, so even "not json at all" succeeds. A body that returns
    // nothing is answered with null.
    const std::vector<Row> rows = {
        {"get_board", R"({"boardId":"b1","extra":[1,{"x":2}]})", true, R"("b1")"},
        {"get_board", "{}", false,
         "invalid args `boardId` for command `get_board`: command get_board missing required key boardId"},
        {"get_board", "", false,
         "invalid args `boardId` for command `get_board`: command get_board missing required key boardId"},
        {"get_board", "[\"b1\"]", false,
         "invalid args `boardId` for command `get_board`: command get_board missing required key boardId"},
        {"get_board", R"({"boardId":5})", false,
         "invalid args `boardId` for command `get_board`: invalid type: integer `5`, expected a string"},
        {"get_board", R"({"boardId":null})", false,
         "invalid args `boardId` for command `get_board`: invalid type: null, expected a string"},
        {"get_board", R"({"boardid":"b1"})", false,
         "invalid args `boardId` for command `get_board`: command get_board missing required key boardId"},
        {"update_board_parent", R"({"boardId":"b"})", true, R"(["b",null])"},
        {"update_board_parent", R"({"boardId":"b","parentId":null})", true, R"(["b",null])"},
        {"update_board_parent", R"({"boardId":"b","parentId":"p"})", true, R"(["b","p"])"},
        {"sign_in", R"({"email":1,"password":2})", false,
         "invalid args `email` for command `sign_in`: invalid type: integer `1`, expected a string"},
        {"sign_in", R"({"email":"e"})", false,
         "invalid args `password` for command `sign_in`: command sign_in missing required key password"},
        {"create_board", R"({"name":"n"})", true, R"(["n",null])"},
        {"create_board", R"({"name":"n","isTemplate":null})", true, R"(["n",null])"},
        {"create_board", R"({"name":"n","isTemplate":true})", true, R"(["n",true])"},
        {"create_board", R"({"name":"n","isTemplate":"x"})", false,
         "invalid args `isTemplate` for command `create_board`: invalid type: string \"x\", expected a "
         "boolean"},
        {"cleanup_orphan_images", R"({"gcStartTimestamp":0})", true, "0"},
        {"cleanup_orphan_images", R"({"gcStartTimestamp":18446744073709551615})", true,
         "18446744073709551615"},
        {"cleanup_orphan_images", R"({"gcStartTimestamp":-1})", false,
         "invalid args `gcStartTimestamp` for command `cleanup_orphan_images`: invalid type: integer `-1`, "
         "expected u64"},
        {"cleanup_orphan_images", R"({"gcStartTimestamp":1.5})", false,
         "invalid args `gcStartTimestamp` for command `cleanup_orphan_images`: invalid type: floating point "
         "`1.5`, expected u64"},
        {"cleanup_orphan_images", R"({"gcStartTimestamp":"1"})", false,
         "invalid args `gcStartTimestamp` for command `cleanup_orphan_images`: invalid type: string \"1\", "
         "expected u64"},
        {"invoke_edge_function", R"({"functionName":"f","method":"POST","body":"{\"a\":1}"})", true,
         R"("{\"a\":1}")"},
        {"invoke_edge_function", R"({"functionName":"f","method":"POST","body":{"a":1}})", false,
         "invalid args `body` for command `invoke_edge_function`: invalid type: map, expected a string"},
        {"set_account_preferences", R"({"userId":"u","preferences":null})", true, "null"},
        {"set_account_preferences", R"({"userId":"u"})", false,
         "invalid args `preferences` for command `set_account_preferences`: command set_account_preferences "
         "missing required key preferences"},
        {"offline_queue_operation", R"({"operationType":"t","boardId":"b","data":[1,"x",{"k":false}]})", true,
         R"([1,"x",{"k":false}])"},
        {"offline_queue_operation", R"({"operationType":"t","boardId":"b","data":-2.5})", true, "-2.5"},
        {"save_elements_patch", R"({"board":{"id":"b"},"changed":[{"id":"e1"},{"id":"e2"}],"removedIds":[]})",
         true, R"(["b",["e1","e2"],0,null])"},
        {"save_elements_patch",
         R"({"board":{"id":"b"},"changed":[],"removedIds":["x"],"viewport":{"zoom":2}})", true,
         R"(["b",[],1,2.0])"},
        {"save_elements_patch", R"({"board":{"id":"b"},"changed":[],"removedIds":[],"viewport":null})", true,
         R"(["b",[],0,null])"},
        {"save_elements_patch", R"({"board":{"id":"b"},"changed":[],"removedIds":[],"viewport":[1.5,"x"]})",
         true, R"(["b",[],0,1.5])"},
        {"save_elements_patch",
         R"({"board":{"id":"b"},"changed":[],"removedIds":[],"viewport":{"label":"x"}})", false,
         "invalid args `viewport` for command `save_elements_patch`: missing field `zoom`"},
        {"save_elements_patch", R"({"board":{"id":"b"},"changed":[]})", false,
         "invalid args `removedIds` for command `save_elements_patch`: command save_elements_patch missing "
         "required key removedIds"},
        {"save_elements_patch", R"({"board":{},"changed":{}})", false,
         "invalid args `board` for command `save_elements_patch`: missing field `id`"},
        {"save_elements_patch", R"({"board":{"id":"b"},"changed":{}})", false,
         "invalid args `changed` for command `save_elements_patch`: invalid type: map, expected a sequence"},
        {"save_elements_patch", R"({"board":{"id":"b"},"changed":[{"id":1}]})", false,
         "invalid args `changed` for command `save_elements_patch`: invalid type: integer `1`, expected a "
         "string"},
        {"save_elements_patch", R"({"board":{"id":"b"},"changed":[],"removedIds":[1]})", false,
         "invalid args `removedIds` for command `save_elements_patch`: invalid type: integer `1`, expected a "
         "string"},
        {"list_boards", R"({"boardId":1,"whatever":[]})", true, R"([{"id":"a"},{"id":"b"}])"},
        {"list_boards", "[1,2,3]", true, R"([{"id":"a"},{"id":"b"}])"},
        {"list_boards", "not json at all", true, R"([{"id":"a"},{"id":"b"}])"},
        {"delete_board", R"({"boardId":"b"})", true, "null"},
        {"get_sync_state", "{}", true, R"([{"zoom":1.0,"label":"a"},{"zoom":0.5}])"},
        {"reset_password", R"({"email":"e"})", false, "Email not valid"},
        {"sign_up", R"({"email":"e","password":"p"})", false, "Command sign_up failed unexpectedly"},
        {"offline_get_config", "{}", false, "JSON error: cannot write the non-finite number NaN"},
    };
    for (const Row& row : rows) {
        // Adds the row's command and body to any failure below, since all rows share the same
        // check lines.
        SCOPED_TRACE(std::string(row.name) + " " + row.body);
        const Reply r = f(row.name, row.body);
        if (row.ok)
            expect_ok(r, row.expected);
        else if (row.expected.rfind("JSON error", 0) == 0) {
            // rfind() with position 0 tests only whether the text starts that way. This branch
            // compares just the start of the message, so the way the number itself is spelled does
            // not matter.
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.body.rfind("\"JSON error: cannot write the non-finite number", 0), 0u) << r.body;
        } else
            expect_fail(r, row.expected);
    }
    // A malformed body fails the first argument with the reader's cause.
    const Reply bad = f("get_board", R"({"boardId":)");
    // The body breaks off right after the colon. Only the start of the message is compared, so the
    // column number is left open.
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(
        bad.body.rfind(
            "\"invalid args `boardId` for command `get_board`: EOF while parsing a value at line 1 column",
            0),
        0u)
        << bad.body;
    // So does nesting past the engine's limit, without harm to the worker.
    const Reply deep =
        f("get_board", "{\"boardId\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}");
    // With 200,000 nested arrays, a reader that recursed without a limit could exhaust the stack
    // and end the whole process. An ordinary error reply shows that it stopped in time.
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.body.find("recursion limit exceeded"), std::string::npos);
}

TEST(Dispatcher, ByteBodiesAndByteReplies) {
    Fixture f;
    // The length must be given, because the literal starts with a zero byte and would otherwise
    // make an empty string: three single bytes and the six characters of " bytes" are nine.
    const std::string raw("\x00\xff\x10 bytes", 9);
    auto bytes = [&](const char* name, std::map<std::string, std::string> headers = {}) {
        return call(f.d, f.q, Request{name, raw, false, std::move(headers)});
    };
    // Named arguments cannot be looked up in raw bytes, so the first argument fails, with a
    // message of its own and not the one for a missing key. Further down, list_boards still
    // succeeds, as it asks for no argument.
    expect_fail(bytes("get_board"),
                "invalid args `boardId` for command `get_board`: command get_board expected a "
                "value for key boardId but the IPC call used a bytes payload");
    expect_fail(bytes("update_board_parent"),
                "invalid args `boardId` for command `update_board_parent`: command "
                "update_board_parent expected a value for key boardId but the IPC call "
                "used a bytes payload");
    expect_ok(bytes("list_boards"), R"([{"id":"a"},{"id":"b"}])");
    // The whole request reaches the body untouched, header names looked up without regard to case.
    const Reply saved = bytes("save_image", {{"x-image-id", "img-1"}, {"x-image-format", "png"}});
    // The body means nothing if the request failed, so the test stops here in that case.
    ASSERT_TRUE(saved.ok);
    // The quoting is left to the JSON writer, so this checks which bytes reached the body and not
    // how they are escaped. The false after them says that the payload was not JSON.
    std::string expected_body;
    json::append_string(expected_body, raw);
    EXPECT_EQ(saved.body, "[" + expected_body + ",false,\"img-1\"]");
    // A JSON payload also reaches a whole-request body as unparsed text, so it comes back as one
    // string with its quotes escaped. No headers were sent, hence the null.
    expect_ok(f("save_image", R"({"imageId":"i","data":"AAAA"})"),
              R"(["{\"imageId\":\"i\",\"data\":\"AAAA\"}",true,null])");

    // A byte reply carries the data itself, without quotes or escapes: five bytes of prefix and
    // the six of "a.webp" make eleven.
    const Reply img = f("load_image", R"({"imagePath":"a.webp"})");
    EXPECT_TRUE(img.ok);
    EXPECT_FALSE(img.body_is_json);
    EXPECT_EQ(img.body, std::string("\x89PNG\0a.webp", 11));
}

TEST(Dispatcher, UiThreadCommandsAnswerDuringDispatchOthersLater) {
    Fixture f;
    Answer a;
    // One callback serves all dispatches in this test, so the count keeps rising and each step
    // compares it with the running total.
    auto record = [&a](Reply r) {
        ++a.count;
        a.reply = std::move(r);
    };
    f.d.dispatch(json_request("set_back_button_active", "{}"), record);
    EXPECT_EQ(a.count, 1); // before dispatch returned, without a task
    EXPECT_TRUE(f.q.tasks.empty());
    expect_fail(a.reply, "invalid args `active` for command `set_back_button_active`: command "
                         "set_back_button_active missing required key active");
    // The queue is not run between these calls, so a reply that can be checked here must have come
    // from dispatch itself.
    f.d.dispatch(json_request("set_back_button_active", R"({"active":"yes"})"), record);
    expect_fail(a.reply, "invalid args `active` for command `set_back_button_active`: invalid type: string "
                         "\"yes\", expected a boolean");
    // An array has no keys to offer, but this command asks for none and succeeds.
    f.d.dispatch(json_request("get_user_context", "[]"), record);
    expect_ok(a.reply, R"("local")");
    EXPECT_EQ(a.count, 3);

    // A task command is not answered, and its arguments are not read, until its task runs.
    f.d.dispatch(json_request("get_board", R"({"boardId":"b"})"), record);
    EXPECT_EQ(a.count, 3);
    // Exactly one task, from get_board; the three UI thread commands before it queued nothing.
    ASSERT_EQ(f.q.tasks.size(), 1u);
    f.q.run_all();
    EXPECT_EQ(a.count, 4);
    expect_ok(a.reply, R"("b")");
}

TEST(Dispatcher, EveryRequestIsAnsweredOnceEvenWhenItsTaskNeverRuns) {
    // Declared outside the block because the answer comes while the block's objects are being
    // destroyed, and the callback still writes to it then.
    Answer a;
    {
        // The queue is declared before the dispatcher and so is destroyed after it. The waiting
        // task outlives the dispatcher, and its request must still be answered.
        Deferred q;
        CommandDispatcher d{CommandDispatcher::Options{test_commands(), nullptr, {}, q.spawn()}};
        d.dispatch(json_request("get_board", R"({"boardId":"b"})"), [&a](Reply r) {
            ++a.count;
            a.reply = std::move(r);
        });
        EXPECT_EQ(a.count, 0);
    } // the queued task is dropped unrun, as at process exit
    EXPECT_EQ(a.count, 1);
    expect_fail(a.reply, "Command get_board ended without an answer");

    // A runtime that refuses the task: answered at once.
    Answer b;
    // The spawn function throws, so dispatch has to catch the exception and answer by itself. The
    // count of one below also shows that throwing away the unstarted task does not send a second
    // answer.
    CommandDispatcher refusing{CommandDispatcher::Options{
        test_commands(), nullptr, {}, [](std::function<void()>) { throw std::runtime_error("shut down"); }}};
    refusing.dispatch(json_request("get_board", R"({"boardId":"b"})"), [&b](Reply r) {
        ++b.count;
        b.reply = std::move(r);
    });
    EXPECT_EQ(b.count, 1);
    expect_fail(b.reply, "Command get_board could not be started");
}

TEST(Dispatcher, TasksRunBesideEachOtherOnWorkers) {
    // Two workers are the least that will do: sync_all blocks one until get_board has been
    // answered on the other.
    tobrel::testing::TaskPool pool(2);
    auto commands = std::make_shared<Commands>();
    std::promise<void> fast_answered;
    std::shared_future<void> fast_done = fast_answered.get_future().share();
    std::atomic<bool> slow_saw_fast{false};
    // Taken on the thread that calls dispatch, so the body of get_board can tell whether it was
    // run there.
    const auto ui_thread = std::this_thread::get_id();
    std::atomic<bool> on_ui_thread{false};
    // If the fast command never finishes, the wait gives up after 20 seconds and stores false.
    // That is less than the 30 seconds allowed for the slow answer below, so the test reports a
    // failed check and does not hang.
    commands->bind("sync_all", [&](const Context&) -> Result<void> {
        // Holds its worker until the later, fast command has been answered.
        slow_saw_fast = fast_done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        return {};
    });
    commands->bind("get_board", [&](const Context&, std::string id) -> Result<std::string> {
        if (std::this_thread::get_id() == ui_thread)
            on_ui_thread = true;
        return id;
    });
    CommandDispatcher d{
        CommandDispatcher::Options{commands, nullptr, {}, [&pool](auto fn) { pool.spawn(std::move(fn)); }}};

    std::promise<void> slow_answered;
    // A promise accepts one value and throws on the next, so a second answer would not pass
    // silently.
    d.dispatch(json_request("sync_all", "{}"), [&](Reply) { slow_answered.set_value(); });
    d.dispatch(json_request("get_board", R"({"boardId":"b"})"), [&](Reply r) {
        EXPECT_EQ(r.body, "\"b\"");
        fast_answered.set_value();
    });
    // Both flags are read only after the slow command has answered. By then slow_saw_fast is set,
    // and if it is true, get_board has run as well.
    ASSERT_EQ(slow_answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(slow_saw_fast);
    EXPECT_FALSE(on_ui_thread);

    // Many requests at once: each answered exactly once.
    constexpr int N = 1000;
    // Sized at once, because atomics can be neither copied nor moved and the vector could not
    // grow.
    std::vector<std::atomic<int>> answers(N);
    std::latch all(N);
    // The index is captured by value, since the loop has moved on by the time a reply arrives. It
    // is also the board id, so a reply handed to the wrong request shows up as a wrong number.
    for (int i = 0; i < N; ++i)
        d.dispatch(json_request("get_board", "{\"boardId\":\"" + std::to_string(i) + "\"}"), [&, i](Reply r) {
            EXPECT_EQ(r.body, "\"" + std::to_string(i) + "\"");
            // The count is raised before the latch is counted down, so every increment made before
            // the latch opens is visible after the wait.
            ++answers[i];
            all.count_down();
        });
    all.wait();
    for (int i = 0; i < N; ++i)
        EXPECT_EQ(answers[i].load(), 1) << i;
}

TEST(Binding, MismatchesWithTheTableAreRefused) {
    Commands c;
    // Returns the text of the exception, or an empty string when bind() accepted the body. Each
    // check below therefore reads "not empty" as refused. Both paths build a std::string, as the
    // lambda's return type is deduced and must agree. Any other kind of exception escapes and
    // fails the test.
    auto refused = [&](auto&& bind) {
        try {
            bind();
        } catch (const std::logic_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(refused([&] { c.bind("no_such_command", [](const Context&) -> Result<void> { return {}; }); }),
              "");
    // Too few parameters: the table gives get_board a boardId.
    EXPECT_NE(refused([&] { c.bind("get_board", [](const Context&) -> Result<void> { return {}; }); }), "");
    // The number of parameters fits, but boardId is text and not a boolean.
    EXPECT_NE(refused([&] { c.bind("get_board", [](const Context&, bool) -> Result<void> { return {}; }); }),
              "");
    // The second argument, parentId, is optional in the table, so a plain std::string, which has
    // no way to say "absent", is refused.
    EXPECT_NE(refused([&] {
                  c.bind("update_board_parent",
                         [](const Context&, std::string, std::string) -> Result<void> { return {}; });
              }),
              "");
    // load_image is declared to reply with bytes, so a result that would be written as JSON text
    // does not fit. The next check is the reverse case, bytes from a command that replies with
    // JSON.
    EXPECT_NE(refused([&] {
                  c.bind("load_image",
                         [](const Context&, std::string) -> Result<std::string> { return std::string(); });
              }),
              "");
    EXPECT_NE(refused([&] {
                  c.bind("get_board", [](const Context&, std::string) -> Result<Bytes> { return Bytes{}; });
              }),
              "");
    // This binding fits: a body without a result counts as a JSON reply. It also shows that the
    // refused attempts above did not take the name, and it must come before the next check, which
    // needs the name to be taken.
    EXPECT_EQ(
        refused([&] { c.bind("get_board", [](const Context&, std::string) -> Result<void> { return {}; }); }),
        "");
    EXPECT_NE(
        refused([&] { c.bind("get_board", [](const Context&, std::string) -> Result<void> { return {}; }); }),
        "")
        << "bound twice";
    // Only the one accepted binding is listed; none of the refused attempts left a name behind.
    EXPECT_EQ(c.bound_names(), std::vector<std::string_view>{"get_board"});
}
