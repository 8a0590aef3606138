/*
 * Carries one image into the object store: the backend function hands out a plan, the bytes go by
 * PUT to the addresses in that plan, and a last call to the function completes the upload and
 * yields the storage path. One ImageUploadRun travels through these steps, so the plan must be set
 * before a PUT starts and the parts must be collected before completion. Whether the plan has an
 * upload id decides between a single PUT and numbered parts. Adopting an image is a separate
 * single call that sends a path instead of bytes.
 */
#include "cloud/client/image_upload.h"
#include "cloud/client/edge_function.h"
#include "cloud/client/http.h"
#include "cloud/client/outcome.h"
#include "cloud/client/signed_download.h"
#include "core/log.h"
#include "security/validate.h"
#include "json/writer.h"

#include <limits>

namespace tobrel::cloud {
namespace {

constexpr std::string_view UPLOAD_FUNCTION = "upload-to-wasabi";

// A call of the upload function in the common frame, sent and read; `members` writes the mode's
// members, which with `mode` must come in ascending key order.
template <typename Members>
std::unique_ptr<Transfer> call_upload_function(const CloudConfig& config, std::string_view access_token,
                                               Members&& members,
                                               std::size_t success_body_max = SUCCESS_BODY_MAX) {
    // The writer appends to `body`, so `body` is moved into the request only after end_object has
    // closed the JSON.
    std::string body;
    json::Writer w(body);
    w.begin_object();
    members(w);
    w.end_object();
    return call_edge_function(
        config, access_token,
        {.function = UPLOAD_FUNCTION, .json_body = std::move(body), .success_body_max = success_body_max});
}

void text_member(json::Writer& w, std::string_view key, std::string_view value) {
    w.key(key);
    w.string(value);
}

// Takes a non-empty value of visible ASCII and tabs. The quotes around an ETag (0x22) pass and
// stay in the value, while a space, another control byte or a byte from 0x7f up refuses it.
bool usable_etag(const std::string& v) {
    if (v.empty())
        return false;
    for (const unsigned char c : v)
        if (!(c == '\t' || (c >= 0x21 && c <= 0x7e)))
            return false;
    return true;
}

} // namespace

// Writes the parts in the order of the vector, which put_part fills in ascending part number. No
// parts gives an empty array.
std::string serialize_upload_parts(const std::vector<UploadPart>& parts) {
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (const UploadPart& p : parts) {
        w.begin_object();
        text_member(w, "etag", p.etag);
        w.key("part_number");
        w.integer(std::uint64_t{p.part_number});
        w.end_object();
    }
    w.end_array();
    return out;
}

// The division drops the remainder before the seconds are counted: 1,000,000 bytes hold 3 whole
// blocks of 262,144, so 3000 ms are added, and anything under one block adds nothing.
long put_time_limit_ms(std::size_t bytes) {
    return REQUEST_TIME_LIMIT_MS + static_cast<long>(bytes / (256 * 1024)) * 1000;
}

// A plain text search for the first Code element, with no XML parsing. In
// "<Error><Code>AccessDenied</Code>" the tag opens at 7, the text runs from 13 (6 being the length
// of the opening tag) to 25, and those 12 characters are kept.
std::string storage_error_text(std::string_view body) {
    const std::size_t open = body.find("<Code>");
    if (open == std::string_view::npos)
        return {};
    const std::size_t from = open + 6;
    // Searching from `from` keeps `close` at or after it, so the length below cannot wrap when a
    // stray closing tag stands earlier in the body.
    const std::size_t close = body.find("</Code>", from);
    if (close == std::string_view::npos)
        return {};
    return log_excerpt(body.substr(from, close - from));
}

// Returns nothing, so a caller that aborts after a failure still reports its own first error and
// not the outcome of the abort.
void abort_multipart_upload(const CloudConfig& config, std::string_view access_token,
                            std::string_view board_id, std::string_view path, std::string_view upload_id) {
    auto t = call_upload_function(
        config, access_token,
        [&](json::Writer& w) {
            text_member(w, "board_id", board_id);
            text_member(w, "mode", "abort");
            text_member(w, "path", path);
            text_member(w, "upload_id", upload_id);
        },
        ERROR_BODY_MAX);
    if (unanswered_failure(*t))
        log::warn(LOG_TARGET,
                  "Failed to abort multipart upload for " + std::string(path) + ": " + t->failure());
}

namespace {

// One image's upload: what goes up, the plan the backend gave for it and the parts stored so far.
struct ImageUploadRun {
    // References and views borrowed from the arguments of upload_image_bytes. They stay valid
    // because the run lives only inside that call; a run kept longer would dangle.
    const CloudConfig& config;
    std::string_view access_token;
    std::string_view board_id;
    const std::string& bytes;
    std::string_view file_name;
    std::string_view content_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Empty until presign_upload has answered; the steps after it read their addresses, path and
    // upload id from here.
    PresignResponse plan;
    // Gains an entry only when put_part has an ETag in hand, so it holds stored parts only, in
    // ascending number.
    std::vector<UploadPart> parts;

    // The upload id alone decides. A plan with both an id and an upload URL goes up in parts, and
    // the URL is not used.
    bool multipart() const { return plan.upload_id.has_value(); }
};

// An object-store refusal: only its status and S3 code travel on, since the rest of such a body
// may echo the signed request.
CloudError storage_refusal(std::string_view what, const Transfer& t) {
    std::string text = storage_error_text(t.body());
    // put_part passes an empty `what`, which skips the log line here; the status and code still
    // reach its caller in the returned error.
    if (!what.empty())
        log::error(LOG_TARGET, std::string(what) + std::to_string(t.status()) + " - " + text);
    return classify_http_error(t.status(), std::move(text));
}

// Declares the image's size and type to get a plan. checked_part_addresses later holds a multipart
// plan against this same size.
CloudResult<PresignResponse> presign_upload(const ImageUploadRun& run) {
    auto call = call_upload_function(run.config, run.access_token, [&](json::Writer& w) {
        text_member(w, "board_id", run.board_id);
        text_member(w, "content_type", run.content_type);
        text_member(w, "mode", "presign");
        w.key("size_bytes");
        w.integer(std::uint64_t{run.bytes.size()});
    });
    if (auto failure = transfer_failure(*call, {.refused_log = "Image upload presign failed: ",
                                                .unread = "Failed to parse presign response: "}))
        return fail(std::move(*failure));
    // The URL and the upload id are both optional in the record, so a plan with neither still
    // parses; upload_image_bytes refuses it afterwards.
    auto plan = json::from_text<PresignResponse>(call->body());
    if (!plan)
        return fail(CloudError::unknown("Failed to parse presign response: " + plan.error()));
    return std::move(*plan);
}

// The whole image in one PUT; the address must be one of the object store's before any byte goes to it.
std::optional<CloudError> put_whole_object(const ImageUploadRun& run) {
    // The dereference relies on upload_image_bytes having refused a plan that has neither an
    // upload id nor an upload URL.
    auto address = check_signed_url(*run.plan.upload_url, signed_url_host_suffixes());
    if (!address)
        return CloudError::unknown("Refused upload address: " + address.error().message);
    HttpRequest put;
    put.method = "PUT";
    put.url = std::move(*address);
    put.header("Content-Type", run.content_type);
    // A view of the caller's bytes rather than a copy, so those bytes must stay unchanged until
    // perform has returned.
    put.borrowed_body = std::string_view(run.bytes);
    put.time_limit_ms = put_time_limit_ms(run.bytes.size());
    Transfer t(run.config, std::move(put));
    // Nothing is read from the body of a successful PUT, so it gets the same limit as an error
    // body.
    t.success_body_max = ERROR_BODY_MAX;
    perform(t);
    // The callback leaves its text argument unused and builds the error from the status and the S3
    // code through storage_refusal.
    return transfer_failure(t, {.refusal = [](const Transfer& r, const std::string&) {
                                return storage_refusal("Image PUT to storage failed: ", r);
                            }});
}

// The plan's addresses, checked, once its parts cover the image exactly.
CloudResult<std::vector<std::string>> checked_part_addresses(const ImageUploadRun& run) {
    const PresignResponse& plan = run.plan;
    // Addresses and sizes are paired by index in put_parts, so unequal lists would read past the
    // end of the sizes, and empty ones would lead to a completion with no part stored.
    if (plan.part_urls.empty() || plan.part_urls.size() != plan.part_sizes.size())
        return fail(CloudError::unknown("Presign response returned a mismatched multipart plan"));
    std::uint64_t sum = 0;
    bool overflow = false;
    for (const std::uint64_t s : plan.part_sizes) {
        // Compares with the room left before adding. A plain addition could wrap around to a small
        // sum that happens to equal the image size. Once set, `overflow` stays set.
        if (s > std::numeric_limits<std::uint64_t>::max() - sum)
            overflow = true;
        else
            sum += s;
    }
    // Only an exact cover passes: sizes 5, 5 and 3 fit an image of 13 bytes but not one of 12 or
    // 14. This equality is also what keeps the offsets in put_parts inside the image.
    if (overflow || sum != run.bytes.size())
        return fail(CloudError::unknown("Multipart plan covers " +
                                        (overflow ? std::string("more than 2^64") : std::to_string(sum)) +
                                        " bytes but the image is " + std::to_string(run.bytes.size())));
    // All addresses are checked before the first part is sent, so one refused address fails the
    // plan while no byte has left yet.
    std::vector<std::string> addresses;
    for (const std::string& url : plan.part_urls) {
        auto address = check_signed_url(url, signed_url_host_suffixes());
        if (!address)
            return fail(CloudError::unknown("Refused upload address: " + address.error().message));
        addresses.push_back(std::move(*address));
    }
    return addresses;
}

// One numbered part, tried again after a lost connection or a status that may pass (5xx, 429, 408).
std::optional<CloudError> put_part(ImageUploadRun& run, std::uint32_t number, const std::string& address,
                                   std::string_view bytes) {
    // Holds the latest failure worth another try, and becomes the result when the attempts run
    // out.
    std::optional<CloudError> last;
    for (int attempt = 0; attempt < MAX_PART_ATTEMPTS; ++attempt) {
        // Built afresh for each attempt because the Transfer takes the request by move.
        HttpRequest put;
        put.method = "PUT";
        put.url = address;
        put.borrowed_body = bytes;
        put.time_limit_ms = put_time_limit_ms(bytes.size());
        Transfer t(run.config, std::move(put));
        t.success_body_max = ERROR_BODY_MAX;
        perform(t);
        // Comes before the status is looked at, since a call without an answer has no status to
        // judge.
        if (auto unanswered = unanswered_failure(t)) {
            last = std::move(unanswered);
            continue;
        }
        const std::uint16_t status = t.status();
        if (t.success()) {
            auto etag = t.header_text("etag");
            // The completion must name each part by its ETag, so a stored part without a usable
            // one ends the upload at once instead of being sent again.
            if (!etag || !usable_etag(*etag))
                return CloudError::unknown("Part " + std::to_string(number) + " upload returned no ETag");
            run.parts.push_back({number, std::move(*etag)});
            return std::nullopt;
        }
        // With three attempts, three answers of 503 end in "failed with status 503", while a 403
        // takes the branch below and returns after the first.
        if (status >= 500 || status == 429 || status == 408)
            last = CloudError::unknown("Part " + std::to_string(number) + " upload failed with status " +
                                       std::to_string(status));
        else
            return storage_refusal("", t);
    }
    return last ? std::move(*last) : CloudError::unknown("Part " + std::to_string(number) + " upload failed");
}

// Sends the parts one after another and stops at the first failure. Aborting is left to
// upload_image_bytes.
std::optional<CloudError> put_parts(ImageUploadRun& run) {
    auto addresses = checked_part_addresses(run);
    if (!addresses)
        return std::move(addresses).error();
    std::size_t offset = 0;
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        // The cast loses nothing, because the sizes were found to add up to bytes.size(). Sizes 5,
        // 5 and 3 give part 1 at offset 0, part 2 at 5 and part 3 at 10; part numbers start at 1,
        // the index at 0.
        const auto size = static_cast<std::size_t>(run.plan.part_sizes[i]);
        if (auto failure = put_part(run, static_cast<std::uint32_t>(i + 1), (*addresses)[i],
                                    std::string_view(run.bytes).substr(offset, size)))
            return failure;
        offset += size;
    }
    return std::nullopt;
}

// Does nothing for a single PUT, which has no upload id to abort, so complete_upload can call it
// in either mode.
void abort_if_multipart(const ImageUploadRun& run) {
    if (run.multipart())
        abort_multipart_upload(run.config, run.access_token, run.board_id, run.plan.path,
                               *run.plan.upload_id);
}

// The two multipart members are written at their sorted places, `parts` between mode and path and
// `upload_id` between path and width, because call_upload_function needs ascending keys.
CloudResult<std::string> complete_upload(const ImageUploadRun& run) {
    auto call = call_upload_function(run.config, run.access_token, [&](json::Writer& w) {
        text_member(w, "board_id", run.board_id);
        text_member(w, "content_type", run.content_type);
        text_member(w, "filename", run.file_name);
        w.key("height");
        w.integer(std::uint64_t{run.height});
        text_member(w, "mode", "complete");
        if (run.multipart()) {
            w.key("parts");
            // Already serialized JSON, so it goes in raw; written as a string it would arrive
            // quoted and escaped.
            w.raw(serialize_upload_parts(run.parts));
        }
        text_member(w, "path", run.plan.path);
        if (run.multipart())
            text_member(w, "upload_id", *run.plan.upload_id);
        w.key("width");
        w.integer(std::uint64_t{run.width});
    });
    // The outcome is asked for twice. This first check leaves out the text for an unread reply and
    // is the one that aborts; the second handles a reply that could not be read.
    if (auto failure = transfer_failure(*call, {.refused_log = "Image upload completion failed: "})) {
        abort_if_multipart(run);
        return fail(std::move(*failure));
    }
    // Completed but unread: the object is stored, so nothing is aborted.
    if (auto failure = transfer_failure(*call, {.unread = "Failed to parse upload response: "}))
        return fail(std::move(*failure));
    auto done = json::from_text<UploadResponse>(call->body());
    if (!done)
        return fail(CloudError::unknown("Failed to parse upload response: " + done.error()));
    return std::move(done->path);
}

} // namespace

CloudResult<std::string> upload_image_bytes(const CloudConfig& config, std::string_view access_token,
                                            std::string_view board_id, const std::string& bytes,
                                            std::string_view file_name, std::string_view content_type,
                                            std::uint32_t width, std::uint32_t height) {
    // The board id and file name are checked before the first request, so a bad one fails without
    // a plan being issued.
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    if (auto ok = security::validate_file_name(file_name); !ok)
        return fail(CloudError::unknown(ok.error()));
    ImageUploadRun run{config, access_token, board_id, bytes, file_name, content_type, width, height, {}, {}};
    auto plan = presign_upload(run);
    if (!plan)
        return fail(std::move(plan).error());
    run.plan = std::move(*plan);
    if (!run.multipart() && !run.plan.upload_url)
        return fail(CloudError::unknown("Presign response contained neither an upload URL nor an upload id"));
    if (!run.multipart()) {
        if (auto failure = put_whole_object(run))
            return fail(std::move(*failure));
    } else if (auto failure = put_parts(run)) {
        // Covers failures of the plan check as well as of a PUT, because the upload id was already
        // issued by then.
        abort_if_multipart(run);
        return fail(std::move(*failure));
    }
    // No abort is needed after this call, since complete_upload sends its own when the completion
    // fails.
    return complete_upload(run);
}

// Needs one call and no abort, as no upload id is involved. The path is returned as the backend
// wrote it.
CloudResult<std::string> adopt_image(const CloudConfig& config, std::string_view access_token,
                                     std::string_view board_id, std::string_view source) {
    if (auto ok = security::validate_id(board_id, "board"); !ok)
        return fail(CloudError::unknown(ok.error()));
    // Stops here because an empty path names no object to copy.
    if (source.empty())
        return fail(CloudError::unknown("Refusing to adopt an empty source path"));
    auto call = call_upload_function(config, access_token, [&](json::Writer& w) {
        text_member(w, "board_id", board_id);
        text_member(w, "mode", "adopt");
        text_member(w, "path", source);
    });
    const Transfer& t = *call;
    if (auto failure = transfer_failure(t, {.network = "adopting image: ",
                                            .refused_log = "adopt_image failed for '" + std::string(source) +
                                                           "' onto board " + std::string(board_id) + ": ",
                                            .refused_level = log::Level::Warn,
                                            .unread = "Failed to parse adopt response: "}))
        return fail(std::move(*failure));
    auto reply = json::from_text<AdoptResponse>(t.body());
    if (!reply)
        return fail(CloudError::unknown("Failed to parse adopt response: " + reply.error()));
    // The record lets the path be absent or null, so such a reply parses without error and has to
    // be turned into a failure here.
    if (!reply->path)
        return fail(CloudError::unknown("adopt returned no path for " + std::string(source)));
    return std::move(*reply->path);
}

} // namespace tobrel::cloud
