/*
 * Reads long row lists page by page with Range headers and judges whether the result may be called
 * complete. next() builds a request and take() judges its reply, and the two must alternate:
 * take() relies on the request count next() raised, and next() starts at the row count take()
 * reached. A total from Content-Range ends the listing early, and a reported duplicate row
 * withdraws completeness. The board list built on this asks for two newer columns; when the
 * database reports one missing, a shared atomic flag drops it from later requests and the list is
 * read again.
 */
#include "cloud/client/listing.h"
#include "core/ascii.h"
#include "core/log.h"

#include <charconv>

namespace tobrel::cloud {

std::optional<std::uint64_t> content_range_total(std::string_view value) {
    const std::size_t slash = value.rfind('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view t = value.substr(slash + 1);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    // from_chars accepts no plus sign, so one is removed first. The digit check below then refuses
    // a second sign, as in "+-5".
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty() || t.front() < '0' || t.front() > '9')
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole rest must be digits, so "250x" is refused, and so is a number too large for 64
    // bits.
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return n;
}

PageReader::PageReader(const CloudConfig& config, std::string url, std::string access_token, Options options)
    : config_(config), url_(std::move(url)), token_(std::move(access_token)), options_(std::move(options)) {
    // Reads the member, because the parameter has been moved from. The label "boards" gives "List
    // boards failed".
    if (options_.failed_log.empty())
        options_.failed_log = "List " + options_.label + " failed";
}

// Warns only the first time, but the mark stays for the rest of the listing. take() reads it after
// decoding, so a duplicate reported from within `decode` still counts for that page.
void PageReader::saw_duplicate() {
    if (!duplicate_)
        log::warn(LOG_TARGET, "List " + options_.label +
                                  ": a row came twice across pages (rows shifted during the listing) -- "
                                  "the result is not treated as complete");
    duplicate_ = true;
}

// Returns null with error_ set once the page limit is reached; the caller must not take that as
// the end of the rows.
std::unique_ptr<Transfer> PageReader::next() {
    if (requests_ >= options_.max_pages) {
        log::error(LOG_TARGET, "List " + options_.label + ": pagination exceeded " +
                                   std::to_string(options_.max_pages) + " pages (" +
                                   std::to_string(fetched_) +
                                   " rows fetched); refusing to return a partial result");
        error_ = CloudError::unknown("List " + options_.label + " exceeded " +
                                     std::to_string(options_.max_pages) + " pages");
        return nullptr;
    }
    HttpRequest r;
    r.url = url_;
    set_apikey_header(r, config_.anon_key);
    r.bearer(token_);
    r.header("Range-Unit", "items");
    // Both ends are inclusive: with 200 rows fetched and a page size of 100 this asks for 200-299.
    // Starting from the rows really received leaves no gap when a page came back shorter than
    // asked.
    r.header("Range", std::to_string(fetched_) + "-" + std::to_string(fetched_ + options_.page_size - 1));
    // The exact count is requested once, because take() keeps the first total it can read.
    if (requests_ == 0)
        r.header("Prefer", "count=exact");
    ++requests_;
    return std::make_unique<Transfer>(config_, std::move(r));
}

// The checks run in a fixed order: no answer, then 416, which may be a normal end, then other
// refusals, then a body that did not arrive whole. Only after these is the body decoded.
PageReader::Step PageReader::take(Transfer& page, const Decode& decode) {
    const std::string& label = options_.label;
    if (page.failed_before_headers() || page.state() == Transfer::State::Abandoned) {
        error_ = CloudError::network(options_.network_prefix + page.failure());
        return Step::Failed;
    }
    if (page.status() == 416) {
        std::optional<std::uint64_t> total = total_;
        if (!total)
            if (auto v = page.header_text("content-range"))
                total = content_range_total(*v);
        if (total && fetched_ >= *total) {
            complete_ = !duplicate_;
            return Step::End;
        }
        log::warn(LOG_TARGET, "List " + label + ": 416 with no usable exact count (" +
                                  std::to_string(fetched_) +
                                  " rows fetched) -- treating the result as possibly truncated");
        // Ends instead of failing, so the rows already read are kept but not vouched for.
        complete_ = false;
        return Step::End;
    }
    if (!page.success()) {
        std::string text = page.error_text();
        log::error(LOG_TARGET,
                   options_.failed_log + ": " + std::to_string(page.status()) + " - " + log_excerpt(text));
        error_ = classify_http_error(page.status(), std::move(text));
        return Step::Failed;
    }
    if (page.state() != Transfer::State::Done) {
        error_ = CloudError::unknown("Failed to parse " + label + " response: " + page.failure());
        return Step::Failed;
    }
    if (!total_)
        if (auto v = page.header_text("content-range"))
            total_ = content_range_total(*v);
    // next() has already counted this request, so the first page is seen here with a count of 1.
    const bool first_page = requests_ == 1;
    auto n = decode(page.body());
    if (!n) {
        error_ = CloudError::unknown("Failed to parse " + label + " response: " + n.error());
        return Step::Failed;
    }
    fetched_ += *n;
    if (*n == 0) {
        // An empty page after the first means the rows have run out, which is enough for
        // completeness even without a total.
        if (!first_page) {
            complete_ = !duplicate_;
            return Step::End;
        }
        // An empty first page proves nothing by itself; only an exact count of 0 confirms that
        // there are no rows.
        complete_ = total_ && *total_ == 0;
        if (!complete_)
            log::warn(
                LOG_TARGET,
                "List " + label +
                    ": empty first page with no exact count -- cannot tell an empty "
                    "account from a request that returned nothing, so the result is not treated as complete");
        return Step::End;
    }
    // With a total of 250 and pages of 100 the third page ends the listing with no extra request.
    // A short page below the total goes on, since the count outweighs the page length.
    if (total_) {
        if (fetched_ >= *total_) {
            complete_ = !duplicate_;
            return Step::End;
        }
        return Step::More;
    }
    // Without a total, a full page asks for another and a short one ends the listing.
    if (*n < options_.page_size) {
        log::warn(LOG_TARGET, "List " + label + ": no exact count available; stopped on a short page (" +
                                  std::to_string(fetched_) +
                                  " rows) — result assumed complete but truncation cannot be ruled out");
        complete_ = false;
        return Step::End;
    }
    return Step::More;
}

// Keeps the unreserved URL characters and writes each other byte as two hex digits: "+" is 0x2B,
// so it becomes "%2B". The bytes are read as unsigned, because a negative value would index
// outside HEX.
std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string build_board_list_url(std::string_view base_url, const std::optional<std::string>& since,
                                 std::string_view columns) {
    // Ordering by id gives the pages a fixed sequence; without it, rows could move between two
    // range requests. `columns` goes in unencoded, so it must already be fit for a URL.
    std::string url = std::string(base_url) + "/rest/v1/boards?select=" + std::string(columns) +
                      "&deleted_at=is.null&order=id";
    // The comparison is strict, so a board updated exactly at `since` is left out. Encoding
    // matters for an offset such as "+00:00", whose plus a query may read as a space.
    if (since)
        url += "&updated_at=gt." + percent_encode(*since);
    return url;
}

bool is_missing_column_error(const CloudError& error, std::string_view column) {
    if (error.kind != CloudErrorKind::Client || error.status != 400)
        return false;
    // The message is lowered, so `column` and the markers must be lower case to match. Both are
    // needed: "column boards.sort_key does not exist" counts, while a 400 that merely mentions
    // sort_key does not.
    const std::string m = ascii::lower(error.message);
    if (m.find(column) == std::string::npos)
        return false;
    for (const char* marker : {"42703", "pgrst204", "does not exist", "could not find"})
        if (m.find(marker) != std::string::npos)
            return true;
    return false;
}

namespace {

CloudResult<std::vector<CloudBoard>> list_boards_with(const CloudConfig& config, std::string_view token,
                                                      const std::optional<std::string>& since,
                                                      const std::string& columns) {
    auto r = list_paginated<CloudBoard>(config, build_board_list_url(config.base_url, since, columns), token,
                                        "boards");
    if (!r)
        return fail(std::move(r).error());
    return std::move(r->rows);
}

void mark_missing(std::atomic<bool>& flag, std::string_view column) {
    // exchange returns the former value, so when several threads find the column missing at once,
    // only one of them logs it.
    if (!flag.exchange(true))
        log::warn(LOG_TARGET, "boards." + std::string(column) +
                                  " is missing from this database; dropping it from the board-list "
                                  "projection for this session");
}

// The columns asked for: the newer ones unless this run found them missing.
std::string board_list_columns() {
    // The flags are read anew on each call, which is how a retry leaves out the column that was
    // just marked.
    std::string columns(BOARD_LIST_BASE_COLUMNS);
    if (!BOARDS_IS_TEMPLATE_MISSING.load())
        columns += ",is_template";
    if (!BOARDS_SORT_KEY_MISSING.load())
        columns += ",sort_key";
    return columns;
}

// Marks the column the error names missing; false when it names none of them.
bool mark_missing_column(const CloudError& e) {
    // Marks at most one column per error, is_template first, so a database lacking both takes two
    // failed requests to find out.
    if (is_missing_column_error(e, "is_template"))
        mark_missing(BOARDS_IS_TEMPLATE_MISSING, "is_template");
    else if (is_missing_column_error(e, "sort_key"))
        mark_missing(BOARDS_SORT_KEY_MISSING, "sort_key");
    else
        return false;
    return true;
}

PageReader::Options board_list_options() {
    PageReader::Options o;
    o.label = "boards";
    return o;
}

} // namespace

CloudResult<std::vector<CloudBoard>> list_cloud_boards(const CloudConfig& config,
                                                       std::string_view access_token,
                                                       const std::optional<std::string>& since) {
    // Three rounds fit two optional columns: if both are missing, the first two rounds each mark
    // one and the third asks for the base columns alone.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto r = list_boards_with(config, access_token, since, board_list_columns());
        // Success and errors that name neither column return at once; only a newly marked column
        // is worth another round.
        if (r || !mark_missing_column(r.error()))
            return r;
    }
    return list_boards_with(config, access_token, since, std::string(BOARD_LIST_BASE_COLUMNS));
}

// The URL and token come from the members, since the parameters have been moved from. Members are
// initialized in declaration order, so lister_ must be declared after token_ and since_.
CloudBoardListing::CloudBoardListing(const CloudConfig& config, std::string access_token,
                                     std::optional<std::string> since)
    : config_(config), token_(std::move(access_token)), since_(std::move(since)),
      lister_(config, build_board_list_url(config.base_url, since_, board_list_columns()), token_,
              board_list_options()) {}

// The columns were fixed at construction, so a missing one shows up only here. The listing then
// starts over from the first page through list_cloud_boards, which reads the updated flags and
// makes its own further retries.
CloudResult<std::vector<CloudBoard>> CloudBoardListing::finish(Session& session) {
    auto r = lister_.finish(session);
    if (r)
        return std::move(r->rows);
    if (!mark_missing_column(r.error()))
        return fail(std::move(r).error());
    return list_cloud_boards(config_, token_, since_);
}

} // namespace tobrel::cloud
