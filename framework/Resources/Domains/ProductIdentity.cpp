/*
 * Supplies the fixed product texts and derives two kinds of text from values: local time stamps,
 * where formatTimeStamp turns 0 into the current time and leaves the formatting to
 * formatLocalTime, and credential targets built on the company name.
 */
#include "Resources/Domains/ProductIdentity.h"

#include <ctime>

const char* getInstallerName() { return "VYR Online Installer"; }
const char* getCompanyName() { return "VYR Audio"; }
const char* getProductName() { return "QM-70 Tintora"; }
const char* getProductVersion() { return "1.0.5"; }
const char* getProductCode() { return "VAQM7010"; }
const char* getProductDisplayName() { return "QM-70 Tintora"; }
const char* getAuthorizationNeededText()
{
    return "The application needs to be authorized in order to be able to install. Please run again.";
}

std::string formatLocalTime(int64_t iSecondsSince1970)
{
    const std::time_t time = static_cast<std::time_t>(iSecondsSince1970);
    std::tm local{};
    // localtime_r fails when the year does not fit into the tm; the result is then empty.
    if (::localtime_r(&time, &local) == nullptr)
        return std::string();
    char buffer[512];
    const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d - %H-%M-%S", &local);
    return std::string(buffer, length);
}

std::string formatTimeStamp(int64_t iSecondsSince1970)
{
    return formatLocalTime(iSecondsSince1970 == 0 ? static_cast<int64_t>(std::time(nullptr)) : iSecondsSince1970);
}

std::string makeCredentialTarget(const std::string& iName)
{
    const std::string full = std::string("com.") + getCompanyName() + "." + iName;
    std::string out;
    for (const char c : full)
    {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            continue;
        // Only A to Z change, whatever the locale, so UTF-8 bytes of other letters pass through
        // untouched.
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}
