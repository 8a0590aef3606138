/*
 * Builds one certificate store from the compiled-in roots and applies a fixed TLS profile to each
 * curl handle. The store is made on first use and shared by the whole process. configure first
 * asks check_profile, which tries the same suites and groups on a throwaway context and remembers
 * the answer, then sets the curl options and registers install_store. That callback hands the
 * shared store to the TLS context curl has made for a connection.
 */
#include "cloud/client/tls.h"
#include "cloud/client/built_in.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tobrel::cloud::tls {
namespace {

// Takes the oldest queued OpenSSL error and drops the rest, so a later call can't report a stale
// one. The fallback is used when the queue is empty.
std::string openssl_error(std::string_view fallback) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return std::string(fallback);
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// store and error can both be set: a store that took only some of the roots still exists, but
// check_profile refuses on the error.
struct Roots {
    X509_STORE* store = nullptr;
    std::size_t count = 0;
    std::string error; // why the store could not be made
};

// Returns how many certificates the store accepted. Reading stops at the first block that can't be
// parsed as well as at the end of the text, so the caller has to compare the count; error holds
// only the latest refusal by the store.
std::size_t add_pem(X509_STORE* store, std::string_view pem, std::string& error) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    std::size_t n = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1)
            ++n;
        else
            error = openssl_error("a root certificate was refused");
        // The store holds its own reference, so this one is released whether or not the add
        // succeeded.
        X509_free(cert);
    }
    ERR_clear_error(); // the end of the text reads as "no start line"
    BIO_free(bio);
    return n;
}

// A function-local static, so threads arriving together wait for a single build. The store is
// never freed, and a failed build isn't retried.
Roots& roots() {
    static Roots r = [] {
        Roots out;
        out.store = X509_STORE_new();
        if (!out.store) {
            out.error = openssl_error("cannot create a certificate store");
            return out;
        }
        out.count = add_pem(out.store, built_in::ROOTS_PEM, out.error);
        // Catches a text that ended early without a refusal: if the third of five blocks can't be
        // parsed, the count is 2 and the error reads "only 2 of 5". A refusal already recorded is
        // kept, as it says more.
        if (out.count != built_in::ROOT_COUNT && out.error.empty())
            out.error = "only " + std::to_string(out.count) + " of " + std::to_string(built_in::ROOT_COUNT) +
                        " built-in root certificates could be read";
        return out;
    }();
    return r;
}

// Replaces the context's store with the process's: nothing the TLS library or the HTTP library
// would load by default (SSL_CERT_FILE, SSL_CERT_DIR, a compiled-in bundle) is ever consulted.
CURLcode install_store(CURL*, void* ssl_ctx, void*) {
    X509_STORE* store = roots().store;
    // SSL_CTX_set_cert_store takes over one reference and drops it with the context. Without the
    // extra one, the first closed context would free the store under all the others.
    if (!store || X509_STORE_up_ref(store) != 1)
        return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

} // namespace

Result<void> check_profile() {
    // Runs once; a failure is remembered too, so every later configure in this process fails with
    // the same text.
    static const std::string problem = []() -> std::string {
        if (!roots().error.empty())
            return roots().error;
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx)
            return openssl_error("cannot create a TLS context");
        std::string e;
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
            e = openssl_error("protocol versions refused");
        else if (SSL_CTX_set_ciphersuites(ctx, TLS13_SUITES) != 1)
            e = openssl_error("no usable TLS 1.3 cipher suite");
        else if (SSL_CTX_set_cipher_list(ctx, TLS12_SUITES) != 1)
            e = openssl_error("no usable TLS 1.2 cipher suite");
        else if (SSL_CTX_set1_groups_list(ctx, GROUPS) != 1)
            e = openssl_error("no usable key-exchange group");
        SSL_CTX_free(ctx);
        return e;
    }();
    if (!problem.empty())
        return fail(problem);
    return {};
}

Result<void> configure(CURL* h) {
    // Comes before any option is set, so a handle is left untouched when the profile or the roots
    // are unusable.
    if (auto ok = check_profile(); !ok)
        return ok;
    // The minimum version and the maximum version occupy separate bits of one long, hence the OR.
    // The chain stops at the first option curl refuses, leaving the handle partly set, so it must
    // not be used after a failure.
    const bool set = curl_easy_setopt(h, CURLOPT_SSLVERSION,
                                      static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                          static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_TLS13_CIPHERS, TLS13_SUITES) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_SSL_CIPHER_LIST, TLS12_SUITES) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_SSL_EC_CURVES, GROUPS) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                     // No bundle file, no directory and no cached store: only the callback's store.
                     curl_easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, install_store) == CURLE_OK &&
                     curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, nullptr) == CURLE_OK;
    if (!set)
        return fail("the HTTP library lacks a TLS setting this client needs");
    return {};
}

std::size_t trusted_root_count() {
    Roots& r = roots();
    if (!r.store)
        return 0;
    // get0 returns the store's own list, not a copy, so the lock is held while it is walked. The
    // list can also hold revocation lists; only certificates are counted.
    X509_STORE_lock(r.store);
    STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(r.store);
    std::size_t n = 0;
    for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i)
        n += X509_OBJECT_get_type(sk_X509_OBJECT_value(objs, i)) == X509_LU_X509;
    X509_STORE_unlock(r.store);
    return n;
}

#ifdef TOBREL_TEST_HOOKS
Result<void> add_test_root(std::string_view pem) {
    Roots& r = roots();
    if (!r.store)
        return fail(r.error);
    std::string error;
    // An empty error here means that nothing was refused and the text simply didn't hold one
    // certificate.
    if (add_pem(r.store, pem, error) != 1)
        return fail(error.empty() ? "expected exactly one certificate" : error);
    return {};
}
#endif

} // namespace tobrel::cloud::tls
