#pragma once

#include <cstddef>
#include <string>

struct x509_store_st;

namespace velmora::mqtt {

// The CA file of --mqtt-ca, read as the link reads it when it starts: an
// InputFile of at most kLargestCaFile bytes (Debian's whole bundle of
// system CAs is a fifth of that), whose PEM certificates, one at least, are
// what the link trusts. Why `path` cannot serve, as one phrase that names
// it and says what to give instead; empty when it can. With `store`, its
// certificates (and any CRLs beside them) are added to it.
inline constexpr std::size_t kLargestCaFile = 1024 * 1024;
std::string loadCaFile(const std::string& path, x509_store_st* store);

}  // namespace velmora::mqtt
