/*
 * Saves a board to the cloud and reads back the little that a save needs to know. An existing
 * board goes through a server procedure that is given the expected sync version, either with the
 * full element list or as a delta; a new board goes through a create procedure, or through a
 * series of plain table requests when the database lacks it. Replies and refusals are parsed
 * leniently into a version or a specific error. Zoom, pan and sort key follow in a separate patch
 * whose failure is only logged. Shared flags remember which procedure or columns the database
 * turned out to lack, so later saves skip them.
 */
#include "cloud/client/board_save.h"

#include "board_order/board_order.h"
#include "cloud/client/http.h"
#include "cloud/client/listing.h"
#include "cloud/client/outcome.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/time_text.h"
#include "core/utf8.h"
#include "security/validate.h"
#include "json/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>
#include <set>

namespace tobrel::cloud {
namespace {

// A signed 64-bit decimal: an optional sign, then one or more ASCII digits and nothing else.
std::optional<std::int64_t> read_i64(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A lone sign has nothing left after the prefix is removed and is refused here, before the
    // loop could read it as zero.
    if (s.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test runs before the multiplication, because an unsigned overflow would wrap
        // silently. With magnitude 1844674407370955161 the digit 5 still passes and gives
        // 18446744073709551615, the largest value; the digit 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The negative side reaches one further: 9223372036854775808 is allowed after a minus sign,
    // but only 9223372036854775807 without one.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit)
        return std::nullopt;
    // The lowest value is returned directly, since its magnitude has no positive signed 64-bit
    // form that could be negated.
    if (negative)
        return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

bool in_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// A number member: null when it is not finite (the backend's JSON has no such numbers).
json::Value number(double d) {
    return std::isfinite(d) ? json::Value(d) : json::Value();
}

std::string compact(const json::Value& v) {
    std::string out;
    json::Writer w(out);
    w.value(v);
    return out;
}

std::string rest_root(const CloudConfig& config) {
    return config.base_url + "/rest/v1";
}

// Builds a REST call carrying the key and bearer headers but does not run it; the caller passes
// the result to perform and then examines it. A body is optional because the reads have none.
Transfer rest_request(const CloudConfig& config, std::string_view access_token, std::string method,
                      std::string url, std::optional<json::Value> body,
                      std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    HttpRequest request;
    // This must be read before method is moved from on the next line. Anything but a GET is marked
    // to be sent once, as a write repeated after a lost reply could take effect twice.
    request.send_once = method != "GET";
    request.method = std::move(method);
    request.url = std::move(url);
    set_apikey_header(request, config.anon_key);
    request.bearer(access_token);
    for (const auto& [name, value] : extra)
        request.header(name, value);
    if (body)
        request.json_body(compact(*body));
    return Transfer(config, std::move(request));
}

// The error of a refused save: a save-specific refusal named by the body, else by the status.
CloudError refused_save(const Transfer& t, std::string text) {
    // The body is asked first because it can name the exact cause, such as a version conflict,
    // where the status alone gives only a general class. The text is moved only after the body
    // check has found nothing.
    if (auto known = classify_sync_error_body(text))
        return std::move(*known);
    return classify_http_error(t.status(), std::move(text));
}

// Looks for a version under its own name first, then takes the first member of any name that fits.
// So {"sync_version": null, "n": 3} gives 3, and an object with no fitting member gives nothing.
std::optional<std::int32_t> version_in_object(const json::Object& o) {
    if (const auto* named = o.find("sync_version"))
        if (auto v = fits_i32(*named))
            return v;
    for (const auto& m : o)
        if (auto v = fits_i32(m.value))
            return v;
    return std::nullopt;
}

json::Value text_or_null(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
}

// The version a save's reply names; when it names none, the version read back, counted only when
// it is the expected one plus one (another device's save landing in between must never be taken
// for this one). Either way the save itself stands in the cloud.
CloudResult<std::int32_t> learn_saved_version(const CloudConfig& config, std::string_view access_token,
                                              const std::string& board_id, const Transfer& reply,
                                              std::int32_t expected) {
    // A version named in the reply is taken as it stands, without comparing it with the expected
    // one, and saves a second request.
    if (body_read(reply))
        if (auto v = sync_version_in_reply(reply.body()))
            return *v;
    auto read = fetch_board_sync_version(config, access_token, board_id);
    if (!read) {
        CloudError e = std::move(read).error();
        // The save call was accepted before this read was made, so the error carries a mark that
        // lets the caller tell a lost version number from a save that did not happen.
        e.save_applied = true;
        return fail(std::move(e));
    }
    // The limit is tested first because adding one to the largest 32-bit value would overflow.
    // With 7 expected, a read of 8 is accepted; a read of 9 means that more than this one save was
    // counted, so it is refused.
    if (expected == std::numeric_limits<std::int32_t>::max() || *read != expected + 1) {
        CloudError e =
            CloudError::unknown("Board " + board_id +
                                " was saved, but its new version could not be told "
                                "apart from another save: expected " +
                                std::to_string(expected) + " + 1, the cloud holds " + std::to_string(*read));
        e.save_applied = true;
        return fail(std::move(e));
    }
    return *read;
}

// One save procedure on an existing board: the request, its refusal, the new version, then the
// viewport (whose failure is only a warning).
CloudResult<std::int32_t> save_existing_board(const CloudConfig& config, std::string_view access_token,
                                              const std::string& procedure, json::Object body,
                                              const std::string& target, const BoardUploadPayload& payload,
                                              const std::string& viewport_when) {
    // The body is complete when it arrives here: the callers have already put in the board id and
    // the expected version, so the same steps serve both the full and the delta procedure.
    Transfer t = rest_request(config, access_token, "POST", rest_root(config) + "/rpc/" + procedure,
                              json::Value(std::move(body)));
    perform(t);
    // Refusals go through refused_save so that a conflict or a refused parent reaches the caller
    // as its own kind of error and not as a bare HTTP status.
    if (auto failure =
            transfer_failure(t, {.network = "calling " + procedure + ": ",
                                 .refused_log = procedure + " failed for board " + target + ": HTTP ",
                                 .refusal = refused_save}))
        return fail(std::move(*failure));
    // The expected version passed here must be the one the callers sent as
    // p_expected_sync_version, since a version read back is judged against it.
    auto version = learn_saved_version(config, access_token, target, t, payload.sync_version);
    if (!version)
        return fail(std::move(version).error());
    // By now the board and its elements are saved under the new version. Returning this failure
    // would make a finished save look undone, so the version is returned all the same.
    if (auto vp = patch_board_viewport(config, access_token, target, payload); !vp)
        log::warn(LOG_TARGET, "Viewport PATCH failed for board " + target + " " + viewport_when + ": " +
                                  vp.error().to_string());
    return version;
}

} // namespace

// Accepts an integer or a string holding a decimal, with space around it allowed, as long as the
// value fits 32 bits. The string " 12 " gives 12, while 3000000000 gives nothing in either form,
// and so do null and booleans.
std::optional<std::int32_t> fits_i32(const json::Value& value) {
    if (value.kind() == json::Kind::Int) {
        const auto v = value.as_int();
        if (in_i32(v))
            return static_cast<std::int32_t>(v);
        return std::nullopt;
    }
    if (value.is_string()) {
        auto v = read_i64(utf8::trim_space(value.as_string()));
        if (v && in_i32(*v))
            return static_cast<std::int32_t>(*v);
    }
    return std::nullopt;
}

// Reads the version out of any of the shapes a procedure's reply may take: 8, "8", [8],
// {"sync_version": 8} and [{"sync_version": 8}] all give 8. Only the first entry of an array is
// looked at. Text that is not JSON, and an empty array, give nothing, which leaves the caller to
// decide what a missing version means.
std::optional<std::int32_t> sync_version_in_reply(std::string_view body) {
    auto parsed = json::parse(utf8::trim_space(body));
    if (!parsed)
        return std::nullopt;
    const json::Value& v = *parsed;
    if (auto direct = fits_i32(v))
        return direct;
    if (v.is_array()) {
        if (v.as_array().empty())
            return std::nullopt;
        const json::Value& first = v.as_array().front();
        if (auto direct = fits_i32(first))
            return direct;
        if (first.is_object())
            return version_in_object(first.as_object());
        return std::nullopt;
    }
    if (v.is_object())
        return version_in_object(v.as_object());
    return std::nullopt;
}

// Finds the id in a reply that is either an object or an array whose first entry is one. A reply
// that is just a number, which is enough for the version, names no id, and the caller then keeps
// the id it sent.
std::optional<std::string> cloud_id_in_reply(std::string_view body) {
    auto parsed = json::parse(utf8::trim_space(body));
    if (!parsed)
        return std::nullopt;
    const json::Value* v = &*parsed;
    // An empty array is left as it is and fails the object test below, so front is not called on
    // it.
    if (v->is_array() && !v->as_array().empty())
        v = &v->as_array().front();
    if (!v->is_object())
        return std::nullopt;
    const json::Value* id = v->as_object().find("id");
    // The id becomes part of a request address when the viewport is patched, so one that does not
    // pass the same check as a local id is treated as not given.
    if (!id || !id->is_string() || !security::validate_id(id->as_string(), "board"))
        return std::nullopt;
    return id->as_string();
}

// Reads text such as "expected=7, actual=9" into the pair 7 and 9. The parts may come in either
// order, and parts with other names are skipped. Both numbers are needed: if one is missing or is
// not a plain decimal, the result is empty. When a name comes twice, the later part decides, even
// if it cannot be read.
std::optional<std::pair<std::int64_t, std::int64_t>>
parse_version_conflict_details(std::string_view details) {
    std::optional<std::int64_t> expected, actual;
    std::size_t start = 0;
    // The last part has no comma after it, so its end is taken as the size of the text and start
    // then becomes size plus one, which ends the loop. Empty text passes through once with an
    // empty part.
    while (start <= details.size()) {
        std::size_t comma = details.find(',', start);
        if (comma == std::string_view::npos)
            comma = details.size();
        const std::string_view part = utf8::trim_space(details.substr(start, comma - start));
        constexpr std::string_view E = "expected=", A = "actual=";
        if (part.substr(0, E.size()) == E)
            expected = read_i64(utf8::trim_space(part.substr(E.size())));
        else if (part.substr(0, A.size()) == A)
            actual = read_i64(utf8::trim_space(part.substr(A.size())));
        start = comma + 1;
    }
    if (expected && actual)
        return std::pair(*expected, *actual);
    return std::nullopt;
}

// Recognises the refusals that the save procedures name in the message of a JSON error body. An
// empty result means only that the body is none of these, and refused_save then falls back on the
// HTTP status.
std::optional<CloudError> classify_sync_error_body(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const json::Value* message = parsed->find("message");
    if (!message || !message->is_string())
        return std::nullopt;
    const std::string& m = message->as_string();
    const json::Value* details = parsed->find("details");
    const std::string details_text = details && details->is_string() ? details->as_string() : std::string();

    // This message may carry more text after a colon, so only its beginning is compared; the
    // messages below must match whole. "Board not found or access denied: abc" gives the detail
    // "abc", and without a colon the detail stays empty.
    constexpr std::string_view PREFIX = "Board not found or access denied";
    if (m.size() >= PREFIX.size() && std::string_view(m).substr(0, PREFIX.size()) == PREFIX) {
        std::string_view rest = std::string_view(m).substr(PREFIX.size());
        std::string detail;
        if (!rest.empty() && rest.front() == ':')
            detail = std::string(utf8::trim_space(rest.substr(1)));
        return CloudError::board_not_found(std::move(detail));
    }
    if (m == "board_parent_cycle")
        return CloudError::parent_refused(ParentCode::BoardParentCycle, details_text);
    if (m == "invalid_parent_board")
        return CloudError::parent_refused(ParentCode::InvalidParentBoard, details_text);
    if (m == "sync_version_conflict") {
        // Both stay at -1 when the details are absent or do not give the two numbers. It is still
        // reported as a conflict, because the message alone settles that.
        std::int64_t expected = -1, actual = -1;
        if (details && details->is_string())
            if (auto pair = parse_version_conflict_details(details_text))
                std::tie(expected, actual) = *pair;
        return CloudError::sync_version_conflict(expected, actual);
    }
    return std::nullopt;
}

// Returns the problem as text, and nothing when the stamp is acceptable, so a filled result here
// means failure. The pattern checks the shape: full date, a T, time to the second, an optional
// fraction, and a zone that is either Z or an offset with a colon.
std::optional<std::string> validate_timestamp(std::string_view stamp) {
    static const std::regex TIMESTAMP_REGEX(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)");
    if (stamp.empty())
        return "Timestamp cannot be empty";
    // The length is limited before the pattern runs, which keeps the work of the regex matcher
    // bounded.
    if (stamp.size() > 40)
        return "Timestamp exceeds maximum allowed length";
    if (stamp.find('\0') != std::string_view::npos)
        return "Invalid timestamp: null bytes not allowed";
    if (!std::regex_match(stamp.begin(), stamp.end(), TIMESTAMP_REGEX))
        return "Invalid timestamp format: expected ISO 8601 / RFC 3339";
    return std::nullopt;
}

// Builds the element rows for the server procedures. They carry no board id, since the procedure
// is given that once as its own argument. Coordinates and sizes that are not finite become null,
// so one bad number does not make the whole body invalid JSON.
json::Array element_rows_payload(const std::vector<CloudElement>& rows) {
    json::Array out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.emplace_back(json::Object{{"data", r.data},
                                      {"element_type", r.element_type},
                                      {"height", number(r.height)},
                                      {"id", r.id},
                                      {"locked", r.locked},
                                      {"rotation", number(r.rotation)},
                                      {"width", number(r.width)},
                                      {"x", number(r.x)},
                                      {"y", number(r.y)},
                                      {"z_index", r.z_index}});
    return out;
}

// These rows are written straight to the table, so each must carry its own board and user id. The
// null deleted_at matters: the legacy upload has just marked the board's live rows as deleted, and
// merging a row with the same id must make it live again.
json::Array legacy_element_rows_payload(const std::vector<CloudElement>& rows, std::string_view board_id) {
    json::Array out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.emplace_back(json::Object{{"board_id", board_id},
                                      {"data", r.data},
                                      {"deleted_at", nullptr},
                                      {"element_type", r.element_type},
                                      {"height", number(r.height)},
                                      {"id", r.id},
                                      {"locked", r.locked},
                                      {"rotation", number(r.rotation)},
                                      {"user_id", r.user_id},
                                      {"width", number(r.width)},
                                      {"x", number(r.x)},
                                      {"y", number(r.y)},
                                      {"z_index", r.z_index}});
    return out;
}

// Reads the current version of one board. The id goes into the address unescaped and is not
// checked here, so it must have passed validate_id before the call, as it has on both save paths
// that lead here.
CloudResult<std::int32_t> fetch_board_sync_version(const CloudConfig& config, std::string_view access_token,
                                                   std::string_view board_id) {
    const std::string id(board_id);
    Transfer t =
        rest_request(config, access_token, "GET",
                     rest_root(config) + "/boards?id=eq." + id + "&select=sync_version", std::nullopt);
    perform(t);
    if (auto failure = transfer_failure(
            t, {.network = "fetching sync_version: ", .unread = "Failed to parse sync_version response: "}))
        return fail(std::move(*failure));
    struct Row {
        std::int32_t sync_version = 0;
    };
    auto parsed = json::parse(t.body());
    if (!parsed)
        return fail(CloudError::unknown("Failed to parse sync_version response: " + parsed.error()));
    if (!parsed->is_array())
        return fail(CloudError::unknown("Failed to parse sync_version response: invalid type: " +
                                        std::string(parsed->is_object() ? "map" : "value") +
                                        ", expected a sequence"));
    // A filter that matches no row is answered with success and an empty list, so the 404 is made
    // here to let callers treat it as a missing board.
    if (parsed->as_array().empty())
        return fail(CloudError::with_status(CloudErrorKind::NotFound, 404,
                                            "Board not found after RPC upload: " + id));
    const json::Value& first = parsed->as_array().front();
    const json::Value* v = first.find("sync_version");
    // This is stricter than the reading of a procedure's reply: the column must come back as a
    // JSON integer within 32 bits, and a number inside a string is refused.
    if (!v || v->kind() != json::Kind::Int || !in_i32(v->as_int()))
        return fail(CloudError::unknown("Failed to parse sync_version response: expected struct "
                                        "SyncVersionRow with an i32 `sync_version`"));
    return static_cast<std::int32_t>(v->as_int());
}

// Sends the values that are not part of the save procedures' arguments: zoom, pan and the sort
// key. Only those present in the payload go into the patch, so an absent one leaves its column as
// it is, and with none present no request is made. The id must already be checked, as it is put
// into the address unescaped.
CloudResult<void> patch_board_viewport(const CloudConfig& config, std::string_view access_token,
                                       std::string_view board_id, const BoardUploadPayload& payload) {
    const std::string id(board_id);
    std::optional<std::string> key;
    // The key is sent only for an owned board, only when it is well formed, and only while the
    // column is not known to be missing. A malformed key is dropped with a warning, and zoom and
    // pan still go out.
    if (payload.owned && payload.sort_key && !payload.sort_key->empty()) {
        if (!board_order::is_valid_sort_key(*payload.sort_key))
            log::warn(LOG_TARGET, "Not sending board " + id + "'s malformed sort key " +
                                      board_order::truncate_for_log(*payload.sort_key));
        else if (!BOARDS_SORT_KEY_MISSING.load())
            key = payload.sort_key;
    }
    if (!payload.zoom && !payload.pan_x && !payload.pan_y && !key)
        return {};

    // Each call builds its own body and request, because both are moved away on sending; the
    // second attempt below could not reuse the first one's.
    auto send = [&](bool with_key) -> CloudResult<void> {
        json::Object body;
        if (payload.zoom)
            body.set("zoom", number(*payload.zoom));
        if (payload.pan_x)
            body.set("pan_x", number(*payload.pan_x));
        if (payload.pan_y)
            body.set("pan_y", number(*payload.pan_y));
        if (with_key)
            body.set("sort_key", *key);
        Transfer t = rest_request(config, access_token, "PATCH", rest_root(config) + "/boards?id=eq." + id,
                                  json::Value(std::move(body)));
        perform(t);
        if (auto failure = transfer_failure(t, {.network = "patching viewport: "}))
            return fail(std::move(*failure));
        return {};
    };
    auto first = send(key.has_value());
    // Only a refusal that names the sort_key column, after a key was really sent, leads to a
    // second attempt. Success and every other failure are returned at once.
    if (first || !key || !is_missing_column_error(first.error(), "sort_key"))
        return first;
    // The exchange sets the flag and tells whether it was set before, so the warning appears once
    // even when several saves meet the missing column at the same time. Later patches leave the
    // key out from the start.
    if (!BOARDS_SORT_KEY_MISSING.exchange(true))
        log::warn(LOG_TARGET,
                  "boards.sort_key is missing from this database; board order will not sync until "
                  "20261018205755_board_sort_key.sql is applied");
    return send(false);
}

// Reads a few columns of one live board without its elements. A board that is deleted or not
// visible gives a success without a value, while a refusal or an unreadable answer is an error.
CloudResult<std::optional<CloudBoard>>
fetch_board_metadata(const CloudConfig& config, std::string_view access_token, std::string_view board_id) {
    // The id is put into the query as it is, so it has to be checked before the address is built.
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    // parent_id too: a frozen board's metadata baseline records it.
    Transfer t = rest_request(config, access_token, "GET",
                              rest_root(config) +
                                  "/boards?select=id,name,sync_version,updated_at,parent_id"
                                  "&deleted_at=is.null&id=eq." +
                                  std::string(board_id),
                              std::nullopt);
    perform(t);
    if (auto failure = transfer_failure(t, {.refused_log = "Get board metadata failed: ",
                                            .unread = "Failed to parse board metadata response: "}))
        return fail(std::move(*failure));
    auto rows = read_board_rows(t.body());
    if (!rows)
        return fail(CloudError::unknown("Failed to parse board metadata response: " + rows.error()));
    if (rows->empty())
        return std::optional<CloudBoard>();
    return std::optional<CloudBoard>(std::move(rows->front()));
}

namespace {

struct ElementIdRow {
    std::string id;
};

// The listing asks for the id column alone, so this is the one member a row has to supply.
constexpr auto json_record(json::Of<ElementIdRow>) {
    using namespace json::describe;
    return record<ElementIdRow>("struct ElementIdRow", field("id", &ElementIdRow::id, required, needs_value));
}

// The whole save of a board whose cloud rows include some this device does not show.
CloudResult<SavedBoardVersion> save_keeping_cloud_rows(const CloudConfig& config,
                                                       std::string_view access_token,
                                                       const BoardUploadPayload& payload,
                                                       const std::string& target) {
    // The rows now live in the cloud are needed to work out the removals: a delta has to name each
    // removed row, whereas the payload only says what is left. The order by id keeps the pages
    // consistent with each other.
    auto live = list_paginated<ElementIdRow>(config,
                                             rest_root(config) + "/elements?board_id=eq." + target +
                                                 "&deleted_at=is.null&select=id&order=id",
                                             access_token, "element ids");
    if (!live)
        return fail(std::move(live).error());
    // An id absent from a cut list would not be counted as removed, and an element deleted on this
    // device would quietly stay in the cloud.
    if (!live->complete)
        return fail(CloudError::unknown("The element ids of board " + target +
                                        " could not be proven complete, so the board is not saved"));
    // What stays is the payload's own elements plus the ids it asks to keep. With a, b, c and d
    // live, a in the payload and c kept, the removed ids are b and d. The set holds views into the
    // payload's strings, which outlive it.
    std::set<std::string_view> keep(payload.kept_cloud_ids.begin(), payload.kept_cloud_ids.end());
    for (const auto& e : payload.elements)
        keep.insert(e.id);
    std::vector<std::string> removed;
    for (const auto& row : live->rows)
        if (!keep.contains(row.id))
            removed.push_back(row.id);
    log::info(LOG_TARGET,
              "Board " + target + " holds " + std::to_string(payload.kept_cloud_ids.size()) +
                  " cloud element(s) this version does not show; saving every element as a delta (" +
                  std::to_string(removed.size()) + " removed) so that they stay");
    // All of the payload's elements go as changed, since nothing here compares them with the
    // cloud. The kept rows are in neither list, so the request does not speak of them.
    return upload_board_delta(config, access_token, payload, removed);
}

} // namespace

// Chooses how a board is saved. With a cloud id it is an existing board and is saved against its
// expected version, as a delta if some cloud rows must be kept and as a full list otherwise.
// Without one it is created through upsert_board_atomic, or through the legacy requests when that
// procedure is missing. The result holds the id the board has in the cloud, which may differ from
// the local one, and its new version.
CloudResult<SavedBoardVersion> upload_board_data(const CloudConfig& config, std::string_view access_token,
                                                 const BoardUploadPayload& payload) {
    if (!payload.user_id)
        return fail(CloudError::unknown("Board is missing user_id, cannot upload"));
    const std::string target = payload.cloud_id ? *payload.cloud_id : payload.id;
    if (auto ok = security::validate_id(target, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));

    // The full list would be missing the rows this device cannot show, so such a board must not
    // reach the branch below.
    if (payload.cloud_id && !payload.kept_cloud_ids.empty())
        return save_keeping_cloud_rows(config, access_token, payload, target);
    if (payload.cloud_id) {
        json::Object body{{"p_board_id", target},
                          {"p_board_name", payload.name},
                          {"p_elements", element_rows_payload(payload.elements)},
                          {"p_expected_sync_version", payload.sync_version},
                          {"p_parent_id", text_or_null(payload.parent_id)},
                          {"p_settings", json::Object{}}};
        // Leaving the member out says nothing about the parent, whereas a null would state that
        // the board has none. On a board that is not owned the parent is not this save's to set.
        if (!payload.owned)
            body.erase("p_parent_id");
        log::debug(LOG_TARGET, "RPC upload for board " + target +
                                   ": p_expected_sync_version=" + std::to_string(payload.sync_version));
        auto version = save_existing_board(config, access_token, "save_board_atomic", std::move(body), target,
                                           payload, "after RPC upload");
        if (!version)
            return fail(std::move(version).error());
        log::info(LOG_TARGET, "RPC upload succeeded: board_id=" + target +
                                  ", elements=" + std::to_string(payload.elements.size()) +
                                  ", new_sync_version=" + std::to_string(*version));
        return SavedBoardVersion{target, *version};
    }

    // An earlier save has already found the procedure missing, so the request that would be
    // refused again is skipped.
    if (UPSERT_BOARD_ATOMIC_MISSING.load())
        return upload_board_data_legacy(config, access_token, payload);
    const bool is_template = payload.is_template.value_or(false);
    // Fails before anything is sent: without the column the board would be stored as an ordinary
    // one and its template mark lost.
    if (is_template && BOARDS_IS_TEMPLATE_MISSING.load())
        return fail(CloudError::unknown(TEMPLATE_COLUMN_MISSING_MESSAGE));
    // No expected version is sent, since a new board has none in the cloud. The template member is
    // either true or null, so for an ordinary board nothing is claimed about the column.
    json::Object body{{"p_allow_delete_all", false},
                      {"p_board_id", payload.id},
                      {"p_board_name", payload.name},
                      {"p_elements", element_rows_payload(payload.elements)},
                      {"p_is_template", is_template ? json::Value(true) : json::Value()},
                      {"p_parent_id", text_or_null(payload.parent_id)},
                      {"p_settings", nullptr}};
    if (!payload.owned)
        body.erase("p_parent_id");
    Transfer t = rest_request(config, access_token, "POST", rest_root(config) + "/rpc/upsert_board_atomic",
                              json::Value(std::move(body)));
    perform(t);
    // A transfer without an answer has no status worth reading, so this case must be settled
    // before success is tested.
    if (auto unanswered = unanswered_failure(t, {.network = "calling upsert_board_atomic: "}))
        return fail(std::move(*unanswered));
    // A refusal is looked at here, not in transfer_failure: one of them is answered by the fallback.
    if (!t.success()) {
        std::string text = t.error_text();
        const std::string lower = ascii::lower(text);
        // All three signs are required, because a 404 alone can mean other things. PGRST202 is
        // PostgREST's code for a function it cannot find, and the procedure's name must appear
        // too, so that a different function missing on the server does not trigger the fallback.
        // The text is lowered first, which makes the match independent of case.
        if (t.status() == 404 && lower.find("pgrst202") != std::string::npos &&
            lower.find("upsert_board_atomic") != std::string::npos) {
            // The flag is set before the fallback runs, so it holds for later saves whether or not
            // this one succeeds.
            UPSERT_BOARD_ATOMIC_MISSING.store(true);
            log::warn(LOG_TARGET,
                      "upsert_board_atomic is not deployed on this database; falling back to the legacy "
                      "three-request upload for the rest of this session. Apply migration "
                      "20261018071545_upsert_board_atomic.sql to close the #3204 window.");
            return upload_board_data_legacy(config, access_token, payload);
        }
        log::error(LOG_TARGET, "upsert_board_atomic failed for board " + payload.id + ": HTTP " +
                                   std::to_string(t.status()) + " - " + log_excerpt(text));
        return fail(refused_save(t, std::move(text)));
    }
    // A body that was not fully read counts as empty. It then yields no version and ends in the
    // error below, so a number from a truncated reply is not taken.
    const std::string reply = body_read(t) ? t.body() : std::string();
    auto version = sync_version_in_reply(reply);
    if (!version)
        return fail(CloudError::unknown("upsert_board_atomic returned a body that is not a sync_version: " +
                                        log_excerpt(reply)));
    // The server may keep a new board under an id of its own; it names it in the reply.
    const std::string saved_id = cloud_id_in_reply(reply).value_or(payload.id);
    // The patch must use the id the server kept; under the local one it might match no row. As on
    // the other paths, its failure does not undo the save.
    if (auto vp = patch_board_viewport(config, access_token, saved_id, payload); !vp)
        log::warn(LOG_TARGET, "Viewport PATCH failed for board " + saved_id +
                                  " after create RPC: " + vp.error().to_string());
    log::info(LOG_TARGET, "Create RPC upload succeeded: board_id=" + saved_id +
                              ", elements=" + std::to_string(payload.elements.size()) +
                              ", new_sync_version=" + std::to_string(*version));
    return SavedBoardVersion{saved_id, *version};
}

// Saves with separate table requests, in a fixed order: the board row at its old version, a
// deletion mark on the live elements, the new elements, and last the new version. No transaction
// spans them, so a failure between two steps leaves the earlier ones in place; the restore below
// exists to take back the deletion marks when the insert fails.
CloudResult<SavedBoardVersion> upload_board_data_legacy(const CloudConfig& config,
                                                        std::string_view access_token,
                                                        const BoardUploadPayload& payload) {
    if (!payload.user_id)
        return fail(CloudError::unknown("Board is missing user_id, cannot upload"));
    const std::string target = payload.cloud_id ? *payload.cloud_id : payload.id;
    if (auto ok = security::validate_id(target, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    // Checked before one is added, as the sum would overflow a signed 32-bit integer.
    if (payload.sync_version == std::numeric_limits<std::int32_t>::max())
        return fail(CloudError::unknown("Board " + target +
                                        " is at the highest sync_version and cannot be saved again"));
    const std::int32_t new_version = payload.sync_version + 1;
    const bool is_template = payload.is_template.value_or(false);
    if (is_template && BOARDS_IS_TEMPLATE_MISSING.load())
        return fail(CloudError::unknown(TEMPLATE_COLUMN_MISSING_MESSAGE));
    const std::string rest = rest_root(config);

    // The row goes up at its present version and takes the new one only as the last write, after
    // its elements: a pull in between never sees the new version without the new elements. The
    // server stamps updated_at itself, so other devices' watermarks always see the change.
    json::Object row{{"id", target},
                     {"name", payload.name},
                     {"parent_id", text_or_null(payload.parent_id)},
                     {"sync_version", payload.sync_version},
                     {"user_id", *payload.user_id}};
    if (payload.zoom)
        row.set("zoom", number(*payload.zoom));
    if (payload.pan_x)
        row.set("pan_x", number(*payload.pan_x));
    if (payload.pan_y)
        row.set("pan_y", number(*payload.pan_y));
    if (is_template)
        row.set("is_template", true);
    {
        // Merging duplicates turns the insert into an update when the id is already there, so one
        // request serves both a new board and one that has been saved before.
        Transfer t = rest_request(config, access_token, "POST", rest + "/boards", json::Value(std::move(row)),
                                  {{"Prefer", "resolution=merge-duplicates,return=representation"}});
        perform(t);
        auto refused_row = [](const Transfer& r, std::string text) {
            CloudError e = refused_save(r, std::move(text));
            // The column is part of the row only for a template, so this refusal can come only
            // from a template save. The flag makes later ones fail at the start, before they send
            // anything.
            if (is_missing_column_error(e, "is_template")) {
                BOARDS_IS_TEMPLATE_MISSING.store(true);
                return CloudError::unknown(TEMPLATE_COLUMN_MISSING_MESSAGE);
            }
            return e;
        };
        if (auto failure = transfer_failure(t, {.network = "uploading board: ",
                                                .refused_log = "Board upload failed: ",
                                                .refusal = refused_row}))
            return fail(std::move(*failure));
    }

    // Taken once and used twice: the stamp marks the rows deleted here, and the restore finds them
    // again by the same text. A second call to the clock would give a value that matches nothing.
    const std::string stamp = now_rfc3339();
    {
        // Only live rows are marked. Rows deleted earlier keep their older stamps, so a restore
        // does not bring them back.
        Transfer t = rest_request(config, access_token, "PATCH",
                                  rest + "/elements?board_id=eq." + target + "&deleted_at=is.null",
                                  json::Value(json::Object{{"deleted_at", stamp}}));
        perform(t);
        if (auto failure = transfer_failure(
                t, {.network = "deleting elements: ",
                    .refused_log = "Failed to delete existing elements for board " + target + ": "}))
            return fail(std::move(*failure));
    }

    // After any failed insert (a lost connection too: the insert may not have reached the
    // database) the rows marked by this upload's stamp are made live again.
    auto restore = [&] {
        log::warn(LOG_TARGET, "Attempting to restore soft-deleted elements after upload failure...");
        std::string failure;
        // Both values become part of the filter that selects which rows are revived, so both are
        // checked again before the request is built.
        if (auto ok = security::validate_id(target, "board"); !ok)
            failure = ok.error();
        else if (auto bad = validate_timestamp(stamp))
            failure = *bad;
        else {
            // The stamp's "+" and ":" must reach the filter as themselves.
            Transfer t = rest_request(
                config, access_token, "PATCH",
                rest + "/elements?board_id=eq." + target + "&deleted_at=eq." + percent_encode(stamp),
                json::Value(json::Object{{"deleted_at", nullptr}}), {{"Prefer", "return=representation"}});
            perform(t);
            // Whatever goes wrong is gathered as text and logged, not returned, because the caller
            // must still report the insert error that led here.
            if (auto unanswered = unanswered_failure(t, {.network = "restoring elements: "}))
                failure = unanswered->to_string();
            else if (!t.success())
                failure = "Restore failed with status: " + std::to_string(t.status());
            else {
                // The reply lists the restored rows only because of the Prefer header above. The
                // count serves the log alone, and stays at zero when the body cannot be read.
                std::size_t restored = 0;
                if (body_read(t))
                    if (auto v = json::parse(t.body()); v && v->is_array())
                        restored = v->as_array().size();
                log::info(LOG_TARGET,
                          "Restored " + std::to_string(restored) + " elements after upload failure");
            }
        }
        if (!failure.empty())
            log::error(LOG_TARGET, "Failed to restore elements after upload failure: " + failure +
                                       ". Board " + target + " may be in inconsistent state!");
    };

    // A board without elements needs no insert; the marks set above are then the wanted end state
    // and are not taken back.
    if (!payload.elements.empty()) {
        HttpRequest request;
        request.method = "POST";
        request.send_once = true;
        request.url = rest + "/elements";
        set_apikey_header(request, config.anon_key);
        request.bearer(access_token);
        request.header("Prefer", "resolution=merge-duplicates");
        request.json_body(compact(json::Value(legacy_element_rows_payload(payload.elements, target))));
        Transfer t(config, std::move(request));
        perform(t);
        if (auto failure = transfer_failure(
                t, {.network = "inserting elements: ", .refused_log = "Element upload failed: "})) {
            // The restore runs before the error is returned, so the caller gets the failure only
            // after the attempt to bring the old elements back.
            restore();
            return fail(std::move(*failure));
        }
    }

    {
        // This last write publishes the save: for a payload at version 4, the row went up with 4,
        // and only now does it become 5, the version returned below.
        Transfer t = rest_request(config, access_token, "PATCH", rest + "/boards?id=eq." + target,
                                  json::Value(json::Object{{"sync_version", new_version}}));
        perform(t);
        if (auto failure = transfer_failure(t, {.network = "uploading board version: ",
                                                .refused_log = "Board upload failed: ",
                                                .refusal = refused_save}))
            return fail(std::move(*failure));
    }
    log::info(LOG_TARGET, "Uploaded board data (legacy path): board_id=" + target +
                              ", elements=" + std::to_string(payload.elements.size()) +
                              ", sync_version=" + std::to_string(new_version));
    return SavedBoardVersion{target, new_version};
}

// Saves an existing board by naming what changed and what is gone. All of payload.elements is sent
// as changed, so the caller decides what belongs there, and a row that is in neither list is not
// mentioned in the request. A board without a cloud id is refused, since there is nothing to
// compare a delta with.
CloudResult<SavedBoardVersion> upload_board_delta(const CloudConfig& config, std::string_view access_token,
                                                  const BoardUploadPayload& payload,
                                                  const std::vector<std::string>& removed_ids) {
    if (!payload.user_id)
        return fail(CloudError::unknown("Board is missing user_id, cannot upload"));
    if (!payload.cloud_id)
        return fail(
            CloudError::unknown("save_board_delta requires an existing cloud board; use upload_board_data"));
    const std::string& target = *payload.cloud_id;
    if (auto ok = security::validate_id(target, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    json::Array removed;
    removed.reserve(removed_ids.size());
    for (const auto& id : removed_ids) {
        // One bad id stops the whole save while nothing has been sent yet; skipping it would leave
        // an element in the cloud that the caller believes removed.
        if (auto ok = security::validate_id(id, "element"); !ok)
            return fail(CloudError::unknown(ok.error()));
        removed.emplace_back(id);
    }
    // The expected version goes along so that the server can refuse the delta when another save
    // has come first; that refusal comes back as a version conflict with both numbers when the
    // details give them.
    json::Object body{{"p_board_id", target},
                      {"p_board_name", payload.name},
                      {"p_changed_elements", element_rows_payload(payload.elements)},
                      {"p_expected_sync_version", payload.sync_version},
                      {"p_parent_id", text_or_null(payload.parent_id)},
                      {"p_removed_element_ids", std::move(removed)},
                      {"p_settings", json::Object{}}};
    if (!payload.owned)
        body.erase("p_parent_id");
    log::debug(LOG_TARGET, "Delta upload for board " + target + ": " +
                               std::to_string(payload.elements.size()) + " changed, " +
                               std::to_string(removed_ids.size()) +
                               " removed, p_expected_sync_version=" + std::to_string(payload.sync_version));
    auto version = save_existing_board(config, access_token, "save_board_delta", std::move(body), target,
                                       payload, "after delta upload");
    if (!version)
        return fail(std::move(version).error());
    log::info(LOG_TARGET, "Delta upload succeeded: board_id=" + target +
                              ", changed=" + std::to_string(payload.elements.size()) +
                              ", removed=" + std::to_string(removed_ids.size()) +
                              ", new_sync_version=" + std::to_string(*version));
    return SavedBoardVersion{target, *version};
}

} // namespace tobrel::cloud
