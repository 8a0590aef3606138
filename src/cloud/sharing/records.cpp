/*
 * Turns backend JSON into the plain records that the sharing commands hand on. Link listings and
 * error bodies go through the strict record reader, so one malformed row refuses its whole body,
 * while a per-user share is picked apart key by key and falls back to defaults. Rows give up their
 * strings by move, so they are spent once converted.
 */
#include "cloud/sharing/records.h"

namespace tobrel::cloud {

std::string edge_error_message(std::string_view body, std::string_view fallback) {
    auto refusal = json::from_text<EdgeErrorResponse>(body);
    return refusal ? std::move(refusal->error) : std::string(fallback);
}

BoardShare parse_board_share(const json::Value& value) {
    BoardShare share;
    if (!value.is_object())
        return share;
    // The setter runs only for a key that is present and holds a text. A number or null leaves the
    // member as constructed: access_level stays "view" and shared_with_name stays without a value.
    const auto text = [&](std::string_view key, auto assign) {
        if (const json::Value* v = value.find(key); v && v->is_string())
            assign(v->as_string());
    };
    text("id", [&](std::string s) { share.id = std::move(s); });
    text("board_id", [&](std::string s) { share.board_id = std::move(s); });
    text("shared_with_id", [&](std::string s) { share.shared_with_id = std::move(s); });
    text("shared_with_email", [&](std::string s) { share.shared_with_email = std::move(s); });
    text("shared_with_name", [&](std::string s) { share.shared_with_name = std::move(s); });
    text("access_level", [&](std::string s) { share.access_level = std::move(s); });
    text("created_at", [&](std::string s) { share.created_at = std::move(s); });
    return share;
}

Result<std::vector<ShareLinkDetails>> read_share_link_rows_with_hash(std::string_view body) {
    auto rows = json::from_text<std::vector<ShareLinkHashRow>>(body);
    if (!rows)
        return fail(std::move(rows).error());
    std::vector<ShareLinkDetails> out;
    out.reserve(rows->size());
    // Filled by position, so these values must keep the member order of ShareLinkDetails; two
    // texts swapped here would still compile.
    for (ShareLinkHashRow& r : *rows)
        out.push_back(ShareLinkDetails{std::move(r.id), std::move(r.board_id), std::move(r.token),
                                       std::move(r.access_level), std::move(r.expires_at),
                                       r.password_hash.has_value(), r.max_uses, r.use_count,
                                       std::move(r.created_by), std::move(r.created_at)});
    return out;
}

std::vector<SharedWithMeBoard> shared_with_me_items(std::vector<SharedWithMeRow> rows) {
    std::vector<SharedWithMeBoard> out;
    out.reserve(rows.size());
    for (SharedWithMeRow& r : rows) {
        // This also guards the dereference below. The result can be shorter than the input: three
        // rows, one without its board, give two items.
        if (!r.boards)
            continue;
        BoardJoin& b = *r.boards;
        SharedWithMeBoard item;
        item.board_id = std::move(r.board_id);
        item.board_name = std::move(b.name);
        if (b.user_profiles && b.user_profiles->display_name)
            item.owner_name = std::move(b.user_profiles->display_name);
        // The owner's id stands in when the profile or its email is missing, so this field need
        // not hold an address.
        item.owner_email = b.user_profiles && b.user_profiles->email ? std::move(*b.user_profiles->email)
                                                                     : std::move(b.user_id);
        item.access_level = std::move(r.access_level);
        item.shared_at = std::move(r.created_at);
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace tobrel::cloud
