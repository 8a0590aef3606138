/*
 * Reads board and element rows from a reply body, either as a whole or, for elements, row by row.
 * The row-by-row path finds each object's end with a small scanner that knows only strings and
 * brackets, then hands that slice to the JSON reader. When the reader refuses a slice, the scanner
 * looks up the row's id so that the caller learns which row is left out. Damage to the array
 * itself, or a refused row without a usable id, fails the whole page.
 */
#include "cloud/client/rows.h"

#include <cstddef>

namespace tobrel::cloud {

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_ws(std::string_view s, std::size_t i) {
    while (i < s.size() && is_ws(s[i]))
        ++i;
    return i;
}

// The index after the string that opens at s[i] ('"'), or npos when it does not close.
std::size_t string_end(std::string_view s, std::size_t i) {
    // A backslash skips the character after it, so an escaped quote does not end the string: for
    // "a\"b" the answer is 6, just past the last quote.
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// The index after the object or array that opens at s[i], counted without a depth limit (only
// brackets and strings are looked at: the row's own reading judges the rest), or npos.
std::size_t container_end(std::string_view s, std::size_t i) {
    std::size_t depth = 0;
    while (i < s.size()) {
        const char c = s[i];
        // Strings are jumped over whole, so that a bracket inside a text does not change the
        // depth.
        if (c == '"') {
            i = string_end(s, i);
            if (i == std::string_view::npos)
                return i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return std::string_view::npos;
            // In {"a":[1]} the depth goes 1, 2, 1, 0, and the answer is 9, the index after the
            // last brace.
            if (--depth == 0)
                return i + 1;
        }
        ++i;
    }
    return std::string_view::npos;
}

// The text value of the member "id" at the top level of the object `row`, when it has no escapes.
std::optional<std::string> top_level_id(std::string_view row) {
    std::size_t i = skip_ws(row, 1);
    while (i < row.size() && row[i] == '"') {
        const std::size_t key_end = string_end(row, i);
        if (key_end == std::string_view::npos)
            return std::nullopt;
        // Cuts off both quotes: in {"id":7} the key opens at 1 and ends at 5, so two characters
        // are taken from index 2.
        const std::string_view key = row.substr(i + 1, key_end - i - 2);
        i = skip_ws(row, key_end);
        if (i >= row.size() || row[i] != ':')
            return std::nullopt;
        i = skip_ws(row, i + 1);
        if (i >= row.size())
            return std::nullopt;
        std::size_t value_end;
        if (row[i] == '"')
            value_end = string_end(row, i);
        else if (row[i] == '{' || row[i] == '[')
            value_end = container_end(row, i);
        else {
            // A number, true, false or null runs to the next comma or closing brace; its form is
            // not checked, as it is only stepped over.
            value_end = i;
            while (value_end < row.size() && row[value_end] != ',' && row[value_end] != '}')
                ++value_end;
        }
        if (value_end == std::string_view::npos)
            return std::nullopt;
        // Only top-level keys get here, because nested values were skipped whole: an "id" inside
        // `data` cannot be taken for the row's. The first "id" decides, and one that is not a text
        // gives nothing.
        if (key == "id") {
            if (row[i] != '"')
                return std::nullopt;
            const std::string_view id = row.substr(i + 1, value_end - i - 2);
            // The slice is raw JSON, so an id with an escape would come out in its escaped
            // spelling and not match the real one.
            if (id.empty() || id.find('\\') != std::string_view::npos)
                return std::nullopt;
            return std::string(id);
        }
        i = skip_ws(row, value_end);
        if (i < row.size() && row[i] == ',')
            i = skip_ws(row, i + 1);
    }
    return std::nullopt;
}

} // namespace

Result<std::vector<CloudBoard>> read_board_rows(std::string_view body) {
    return json::from_text<std::vector<CloudBoard>>(body);
}

Result<std::vector<CloudElement>> read_element_rows(std::string_view body) {
    return json::from_text<std::vector<CloudElement>>(body);
}

Result<ElementRowsPage> read_element_rows_one_by_one(std::string_view body) {
    ElementRowsPage page;
    std::size_t i = skip_ws(body, 0);
    if (i >= body.size() || body[i] != '[')
        return fail(std::string("the element rows are not a JSON array"));
    i = skip_ws(body, i + 1);
    bool first = true;
    for (;;) {
        if (i >= body.size())
            return fail(std::string("the element rows end before their array closes"));
        // A closing bracket is accepted here only before the first row. [] gives an empty page,
        // while a comma before the closing bracket leads to the object check below and fails.
        if (body[i] == ']' && first)
            break;
        if (body[i] != '{')
            return fail(std::string("an element row is not a JSON object"));
        const std::size_t end = container_end(body, i);
        if (end == std::string_view::npos)
            return fail(std::string("an element row does not close"));
        const std::string_view text = body.substr(i, end - i);
        // Each slice is decoded on its own, so a value that cannot be read affects this row and
        // not its neighbours.
        if (auto row = json::from_text<CloudElement>(text)) {
            page.rows.push_back(std::move(*row));
        } else if (auto id = top_level_id(text)) {
            page.unreadable_ids.push_back(std::move(*id));
        } else {
            return fail("an element row without a readable id: " + row.error());
        }
        first = false;
        i = skip_ws(body, end);
        if (i >= body.size())
            return fail(std::string("the element rows end before their array closes"));
        if (body[i] == ',') {
            i = skip_ws(body, i + 1);
            continue;
        }
        if (body[i] == ']')
            break;
        return fail(std::string("the element rows are not separated by commas"));
    }
    if (skip_ws(body, i + 1) != body.size())
        return fail(std::string("text follows the element rows"));
    return page;
}

} // namespace tobrel::cloud
