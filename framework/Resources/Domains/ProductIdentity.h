#pragma once
// The product's fixed texts, from which folder names, registry names, the log
// folder and the credential name are made, and the time-stamp format shared
// by log names, file times and scripts.
#include <cstdint>
#include <string>

const char* getInstallerName();
const char* getCompanyName();
const char* getProductName();
const char* getProductVersion();
const char* getProductCode();
const char* getProductDisplayName();
/// Shown when the user declines to authorise an installer.
const char* getAuthorizationNeededText();

/// Seconds since 1970 as local time "%Y-%m-%d - %H-%M-%S"; 0 means now.
std::string formatTimeStamp(int64_t iSecondsSince1970);
/// The same without the meaning of 0: 0 is the epoch itself.
std::string formatLocalTime(int64_t iSecondsSince1970);

/// "com." + company name + "." + name, ASCII blanks removed and ASCII
/// letters lower-cased: "Test User" gives "com.vyraudio.testuser".
std::string makeCredentialTarget(const std::string& iName);
