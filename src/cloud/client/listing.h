#pragma once
// Paged REST listing: a query read page by page with range requests, its total taken from an
// exact count, and a verdict whether the list is proven whole, so no caller mistakes a cut list
// for the table. Pages are requested one after the other. Also the cloud board list, which
// copes with databases that lack the newer board columns.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/client/http.h"
#include "cloud/client/rows.h"
#include "json/record.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace tobrel::cloud {

inline constexpr std::size_t LIST_PAGE_SIZE = 1000;
inline constexpr std::size_t LIST_MAX_PAGES = 1000;

// Set once per run when the database reports the column missing; board queries then leave it out.
inline std::atomic<bool> BOARDS_IS_TEMPLATE_MISSING{false};
inline std::atomic<bool> BOARDS_SORT_KEY_MISSING{false};

inline constexpr std::string_view BOARD_LIST_BASE_COLUMNS =
    "id,name,sync_version,updated_at,parent_id,user_id";

template <typename Row> struct Listing {
    std::vector<Row> rows;
    bool complete = false; // proven to hold every row of the result set
    // Element rows only: the ids of rows that could not be read, left out of `rows`.
    std::vector<std::string> unreadable_ids;
};

// The total of a `content-range` value ("0-999/5000" gives 5000): the text after the last "/",
// trimmed, an unsigned decimal with an optional "+"; nothing for "*" or anything else.
std::optional<std::uint64_t> content_range_total(std::string_view value);

// The engine of a listing without the row type: builds each page's request and decides, from
// each response and the number of rows its body held, whether to go on.
class PageReader {
public:
    struct Options {
        std::string label; // "boards", in messages
        std::size_t page_size = LIST_PAGE_SIZE;
        std::size_t max_pages = LIST_MAX_PAGES;
        std::string failed_log;     // log text before ": {status} - {body}"; "List {label} failed" when empty
        std::string network_prefix; // before a transport failure's description
    };
    // Decodes one page body, appending its rows; answers how many it held, or the decoder's text.
    using Decode = std::function<Result<std::size_t>(std::string_view body)>;

    PageReader(const CloudConfig& config, std::string url, std::string access_token, Options options);

    // The next page's request; nothing when the page limit is spent (then error() is set).
    std::unique_ptr<Transfer> next();
    enum class Step { More, End, Failed };
    Step take(Transfer& page, const Decode& decode);

    std::size_t fetched() const { return fetched_; }
    bool complete() const { return complete_; }
    CloudError take_error() { return std::move(error_); }
    // A row met twice: the pages shifted under the listing, so it cannot be proven whole.
    void saw_duplicate();

private:
    const CloudConfig& config_;
    std::string url_, token_;
    Options options_;
    std::size_t requests_ = 0, fetched_ = 0;
    std::optional<std::uint64_t> total_;
    bool complete_ = false, duplicate_ = false;
    CloudError error_;
};

namespace detail {
template <typename Row>
concept HasTextId = requires(const Row& r) {
    { r.id } -> std::convertible_to<const std::string&>;
};
} // namespace detail

// Reads the rows of one listing through a PageReader: the whole driver of list_paginated, and
// of listings whose first page must be in flight beside another request (start, then finish).
template <typename Row> class RowLister {
public:
    RowLister(const CloudConfig& config, std::string url, std::string access_token,
              PageReader::Options options)
        : reader_(config, std::move(url), std::move(access_token), std::move(options)) {}

    // The first page's transfer, for the caller to start in its own session; null when refused.
    Transfer* first() {
        page_ = reader_.next();
        return page_.get();
    }
    // Runs the listing to its end, the first page (already started in `session`, or not) included.
    CloudResult<Listing<Row>> finish(Session& session) {
        if (!page_ && !(page_ = reader_.next()))
            return fail(reader_.take_error());
        for (;;) {
            session.start(*page_);
            session.finish(*page_);
            const auto step = reader_.take(*page_, [&](std::string_view body) { return decode(body); });
            if (step == PageReader::Step::Failed) {
                rows_.clear();
                return fail(reader_.take_error());
            }
            if (step == PageReader::Step::End)
                return Listing<Row>{std::move(rows_), reader_.complete(), std::move(unreadable_)};
            if (!(page_ = reader_.next())) {
                rows_.clear();
                return fail(reader_.take_error());
            }
        }
    }

private:
    Result<std::size_t> decode(std::string_view body) {
        auto page = json::from_text<std::vector<Row>>(body);
        if constexpr (std::is_same_v<Row, CloudElement>) {
            // One row this client cannot read leaves out that row (by its id), not the page.
            if (!page) {
                auto lenient = read_element_rows_one_by_one(body);
                if (!lenient)
                    return fail(page.error());
                for (auto& id : lenient->unreadable_ids) {
                    if (!ids_.insert(id).second)
                        reader_.saw_duplicate();
                    unreadable_.push_back(std::move(id));
                }
                const std::size_t held = lenient->unreadable_ids.size();
                return held + take_rows(std::move(lenient->rows));
            }
        }
        if (!page)
            return fail(page.error());
        return take_rows(std::move(*page));
    }

    std::size_t take_rows(std::vector<Row>&& page) {
        const std::size_t n = page.size();
        if (rows_.empty()) {
            // The first page (most listings have one) is kept as decoded, not moved row by row.
            rows_ = std::move(page);
            if constexpr (detail::HasTextId<Row>) {
                ids_.reserve(n);
                for (const Row& r : rows_)
                    if (!ids_.insert(r.id).second)
                        reader_.saw_duplicate();
            }
            return n;
        }
        for (Row& r : page) {
            if constexpr (detail::HasTextId<Row>)
                if (!ids_.insert(r.id).second)
                    reader_.saw_duplicate();
            rows_.push_back(std::move(r));
        }
        return n;
    }

    PageReader reader_;
    std::unique_ptr<Transfer> page_;
    std::vector<Row> rows_;
    std::vector<std::string> unreadable_;
    std::unordered_set<std::string> ids_;
};

// Every row of `url` (a full query address without paging), decoded as `Row`.
template <typename Row>
CloudResult<Listing<Row>>
list_paginated(const CloudConfig& config, std::string url, std::string_view access_token, std::string label,
               std::size_t page_size = LIST_PAGE_SIZE, std::size_t max_pages = LIST_MAX_PAGES) {
    PageReader::Options o;
    o.label = std::move(label);
    o.page_size = page_size;
    o.max_pages = max_pages;
    RowLister<Row> lister(config, std::move(url), std::string(access_token), std::move(o));
    Session session;
    return lister.finish(session);
}

// "{base}/rest/v1/boards?select={columns}&deleted_at=is.null&order=id", and with `since`
// "&updated_at=gt." and `since` percent-encoded byte by byte.
std::string build_board_list_url(std::string_view base_url, const std::optional<std::string>& since,
                                 std::string_view columns);
std::string percent_encode(std::string_view text);

// Whether the error is the database reporting `column` (lower case) missing.
bool is_missing_column_error(const CloudError& error, std::string_view column);

// The account's live boards; a column the database lacks is dropped for the rest of the run.
CloudResult<std::vector<CloudBoard>> list_cloud_boards(const CloudConfig& config,
                                                       std::string_view access_token,
                                                       const std::optional<std::string>& since);

// list_cloud_boards in two steps, for a caller that sends it beside other requests in one session
// of its own thread: the first page's transfer to start, then the rows. A reply naming a column
// the database lacks is answered by list_cloud_boards without that column.
class CloudBoardListing {
public:
    CloudBoardListing(const CloudConfig& config, std::string access_token, std::optional<std::string> since);
    Transfer* first() { return lister_.first(); }
    CloudResult<std::vector<CloudBoard>> finish(Session& session);

private:
    const CloudConfig& config_;
    std::string token_;
    std::optional<std::string> since_;
    RowLister<CloudBoard> lister_;
};

} // namespace tobrel::cloud
