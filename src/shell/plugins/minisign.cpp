/*
 * Parses minisign public keys and checks signatures with libsodium. Key and signature texts are
 * first brought to their plain file form, then split into lines whose number, prefixes and decoded
 * lengths must match exactly. Verification goes from the format to the key id, then to the
 * signature over the data and last to the one over the trusted comment. The comment is returned
 * only after both signatures hold, so its fields can then be read with comment_field.
 */
#include "shell/plugins/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace tobrel::shell::plugins::minisign {
namespace {

// Line breaks are removed at the end only; a leading one stays and makes an empty first line.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// The lines are views into `text`, which must outlive them. Blank lines at the end are dropped,
// but those in between are kept, so a gap in the file changes the line count and the callers
// refuse it.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    while (!out.empty() && trim(out.back()).empty())
        out.pop_back();
    return out;
}

// The static makes sodium_init run once, even with several threads calling. It returns 1 when the
// library was already started, which counts as success too.
bool init_sodium() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// A signature file's text: the base64 form is decoded first.
Result<std::string> file_text(std::string_view text, std::string_view what) {
    text = trim(text);
    // The space and the colon are outside the base64 alphabet, so this prefix cannot be the start
    // of an encoded file.
    if (text.starts_with("untrusted comment:"))
        return std::string(text);
    auto decoded = base64_decode(text);
    if (!decoded.ok())
        return fail("The " + std::string(what) + " is not valid base64.");
    return std::move(decoded).value();
}

} // namespace

Result<std::string> base64_decode(std::string_view text) {
    text = trim(text);
    // Room for the largest possible result: a 56-character key line holds 42 bytes and gets 45.
    // The real length comes back in `len`.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    // With no end pointer given, libsodium fails unless the whole text was consumed, so trailing
    // characters are an error. This variant also requires the `=` padding.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return fail("invalid base64");
    }
    out.resize(len);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // The computed length includes the terminating zero, which the resize below removes: 42 bytes
    // need 57 here and leave 56 characters.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    const std::string bad = "The updater pubkey is not a valid minisign public key.";
    text = trim(text);
    std::string file;
    if (text.starts_with("untrusted comment:")) {
        file = std::string(text);
    } else {
        auto decoded = base64_decode(text);
        if (!decoded.ok())
            return fail(bad);
        // Either the whole key file in base64 or the bare key line.
        if (decoded->size() == 42) {
            file = "untrusted comment:\n" + std::string(text);
        } else {
            file = std::move(decoded).value();
        }
    }
    auto lines = lines_of(file);
    if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
        return fail(bad);
    auto raw = base64_decode(lines[1]);
    if (!raw.ok() || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return fail(bad);
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature) {
    if (!init_sodium())
        return fail("The signature could not be verified: the crypto library failed to start.");
    auto text = file_text(signature, "update signature");
    if (!text.ok())
        return fail(text.error());
    auto lines = lines_of(*text);
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with("trusted comment: ")) {
        return fail("The update signature is not a valid minisign signature.");
    }
    // A signature line decodes to 74 bytes: 2 of algorithm, 8 of key id and 64 of signature. The
    // last line is a bare 64-byte signature.
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    if (!sig.ok() || sig->size() != 74 || !global.ok() || global->size() != crypto_sign_BYTES) {
        return fail("The update signature is not a valid minisign signature.");
    }
    const std::string_view algorithm(sig->data(), 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return fail("The update signature uses an unknown algorithm.");
    // The id only picks out a wrong key early, with a clearer message; the signature checks below
    // decide.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
        return fail("The update signature was made with a different key than the configured pubkey.");
    }
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    int rc;
    // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself. The hash length must
    // stay at 64, since another length gives a different hash and no signature would match.
    if (algorithm == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.key.data());
    }
    if (rc != 0)
        return fail("The update signature could not be verified against the configured pubkey.");
    // The trusted comment is signed together with the signature, so it cannot be swapped.
    std::string signed_comment(sig->data() + 10, crypto_sign_BYTES);
    // The prefix is not part of what was signed: of "trusted comment: file:a" only "file:a"
    // follows the 64 signature bytes.
    signed_comment.append(lines[2].substr(std::string_view("trusted comment: ").size()));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0) {
        return fail("The trusted comment of the update signature could not be verified.");
    }
    return std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
}

// The first matching field wins, and the name must be followed directly by the colon. In
// "filename:b", a tab, then "file:a", the name "file" gives "a". A field "file:" gives an empty
// string, not nothing.
std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
    while (!comment.empty()) {
        const auto tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
            return std::string(field.substr(name.size() + 1));
        if (tab == std::string_view::npos)
            break;
        comment.remove_prefix(tab + 1);
    }
    return std::nullopt;
}

} // namespace tobrel::shell::plugins::minisign
