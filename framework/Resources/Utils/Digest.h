#pragma once
// Message digests through OpenSSL's EVP interface, shared by the scripts'
// getHash and the beat library's record digests. Any thread; no state.
#include <cstddef>
#include <string>

/// MD5 (RFC 1321) of the bytes as 32 lower-case hexadecimal digits. Throws
/// std::runtime_error "MD5 not available" when the crypto library refuses.
std::string md5Hex(const std::string& iBytes);
/// The same over iSize bytes at iData.
std::string md5Hex(const void* iData, size_t iSize);
