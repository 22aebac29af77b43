/*
 * Hashes a block of memory with MD5 in one EVP call and spells the digest as hexadecimal text,
 * high half of each byte first.
 */
#include "Resources/Utils/Digest.h"

#include "LogUtils/Trace.h"

#include <openssl/evp.h>

#include <stdexcept>

std::string md5Hex(const void* iData, size_t iSize)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(iData, iSize, digest, &length, EVP_md5(), nullptr) != 1)
        PEVREL_THROW(std::runtime_error("MD5 not available"));
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i)
    {
        // Byte 0x3f gives "3", then "f".
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

std::string md5Hex(const std::string& iBytes)
{
    return md5Hex(iBytes.data(), iBytes.size());
}
