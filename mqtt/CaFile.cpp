/*
 * Decides whether a PEM file can serve as the trusted CA and, given a store, fills it from the
 * same bytes. The file is read once and parsed into a list of entries; only when none has a
 * certificate is the text scanned again, for block labels that make the error more helpful.
 * OpenSSL keeps its errors in a queue per thread, so failures handled here are cleared from it
 * lest a later call report them as its own.
 */
#include "mqtt/CaFile.h"

#include "mqtt/InputFile.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <set>

namespace velmora::mqtt {

namespace {

constexpr const char* kWhatToGive = "give the broker's CA certificate as a PEM file (-----BEGIN CERTIFICATE-----)";

// No passphrase: an encrypted key in the file is left as it is, never asked for.
int noPassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) { return 0; }

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
// Frees the entries along with the list. Certificates and CRLs added to a store live on, since the
// store takes its own references.
struct InfosFree {
    void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
using Infos = std::unique_ptr<STACK_OF(X509_INFO), InfosFree>;

// The BIO reads the string's bytes in place, without a copy, so `text` must outlive it.
Bio memoryOf(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// The labels of the PEM blocks in `text` ("PRIVATE KEY", ...), to say what
// the file holds in place of a certificate.
std::set<std::string> pemLabels(const std::string& text) {
    std::set<std::string> labels;
    const Bio in = memoryOf(text);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // Each block read allocates all three buffers anew, so they are freed every round. Reaching
    // the end of the text also counts as an error in OpenSSL, hence the clearing after the loop.
    while (in && PEM_read_bio(in.get(), &name, &header, &data, &length) == 1) {
        labels.insert(name);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    ERR_clear_error();
    return labels;
}

std::string withoutCertificate(const std::string& path, const std::string& text) {
    const std::set<std::string> labels = pemLabels(text);
    for (const std::string& label : labels) {
        // Matches by ending, so RSA PRIVATE KEY and ENCRYPTED PRIVATE KEY count too. The size test
        // goes first because the subtraction would wrap around for a shorter label.
        if (label.size() >= 11 && label.compare(label.size() - 11, 11, "PRIVATE KEY") == 0) {
            return path +
                   " holds a private key and no certificate; give the broker's CA certificate, never a key, as a PEM "
                   "file (-----BEGIN CERTIFICATE-----)";
        }
    }
    if (!labels.empty()) {
        // The set is sorted, so the label named is the first alphabetically, not the first in the
        // file.
        return path + " holds " + *labels.begin() + " and no certificate; " + kWhatToGive;
    }
    return path + " holds no PEM certificate; " + kWhatToGive +
           "; a certificate in DER converts with openssl x509 -inform der -in FILE -out ca.pem";
}

}  // namespace

std::string loadCaFile(const std::string& path, x509_store_st* store) {
    const InputFile file = readInputFile(path, kLargestCaFile);
    if (!file.error.empty()) {
        return path + " " + file.error + "; " + kWhatToGive;
    }
    // An error left from earlier work would otherwise be taken below as the reason this read
    // failed.
    ERR_clear_error();
    const Bio in = memoryOf(file.text);
    // What SSL_CTX_load_verify_file reads, from the bytes already read.
    const Infos infos(in ? PEM_X509_INFO_read_bio(in.get(), nullptr, noPassphrase, nullptr) : nullptr);
    // Null means a block that could not be read; text without any PEM block gives an empty list
    // instead and is caught by the count.
    if (!infos) {
        const unsigned long error = ERR_get_error();
        ERR_clear_error();
        const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
        return path + " holds a PEM block OpenSSL cannot read (" + (reason != nullptr ? reason : "no reason given") +
               "); " + kWhatToGive;
    }
    int certificates = 0;
    // An entry may hold just a CRL or a key, so the list's length does not tell the number of
    // certificates. Counting first leaves the store untouched when there is none.
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        certificates += sk_X509_INFO_value(infos.get(), i)->x509 != nullptr ? 1 : 0;
    }
    if (certificates == 0) {
        return withoutCertificate(path, file.text);
    }
    // Without a store the loop does not run and the call is a check only. A refused certificate
    // ends it with an error, those added before staying in the store; a refused CRL is passed
    // over.
    for (int i = 0; store != nullptr && i < sk_X509_INFO_num(infos.get()); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) != 1) {
            ERR_clear_error();
            return path + ": OpenSSL cannot take its certificates; " + kWhatToGive;
        }
        if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) != 1) {
            ERR_clear_error();
        }
    }
    return {};
}

}  // namespace velmora::mqtt
