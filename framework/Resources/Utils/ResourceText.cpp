/*
 * Formats message labels without handing a null pointer to std::string, and returns wide paths
 * unchanged.
 */
#include "Resources/Utils/ResourceUtils.h"

std::string resourceAsString(const char* iDomain, const char* iPath)
{
    if (iDomain == nullptr)
        return "NULL";
    return std::string(iDomain) + ":" + (iPath != nullptr ? iPath : "NULL");
}

std::u16string toBackslashes(const std::u16string& iPath)
{
    return iPath;
}
