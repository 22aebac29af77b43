#pragma once
// The texts an HTTP request is made of and the texts its traces may show:
// query strings, JSON bodies, host matching and the redaction of secrets.
// Plain functions of their arguments, callable from any thread.
#include <string>
#include <utility>
#include <vector>

using tHttpParameters = std::vector<std::pair<std::string, std::string>>;

/// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case
/// hexadecimal digits (what curl_easy_escape gives).
std::string percentEncode(const std::string& iText);

/// The query of a GET: "?dummy=0" first when the URL holds no "?" and there
/// are parameters, then "&key=value" per pair, both percent-encoded.
std::string makeQueryString(const std::string& iUrl, const tHttpParameters& iParameters);

/// The body of a url-encoded POST: "key=value" per pair joined by "&", both
/// percent-encoded, so "&", "=", "+" and "%" in a value arrive as they are.
std::string makeUrlEncodedBody(const tHttpParameters& iParameters);

/// The "key=value" lines of a settings file, in order: blanks and tabs
/// around key and value dropped, CR ignored, lines without "=" skipped.
tHttpParameters parseSettingLines(const std::string& iText);

/// A JSON string's inside: quote, backslash and control bytes escaped; other
/// bytes (UTF-8 included) unchanged, so plain texts keep their bytes.
std::string escapeJsonText(const std::string& iText);

/// The body of a PUT: one member per pair in order. A value that begins with
/// "{" or is exactly "true" or "false" goes out unchanged (the script's own
/// JSON); every other value, and every key, as an escaped JSON string.
std::string makeJsonBody(const tHttpParameters& iParameters);

/// Whether the URL's scheme is https, whatever its case.
bool isHttpsUrl(const std::string& iUrl);

/// The text with the value of every "key=value" of a query replaced by "...":
/// for trace lines and the verbose log, which must show no values.
std::string redactQueryValues(const std::string& iText);

/// One header line as the verbose log may show it: Authorization,
/// Proxy-Authorization, Cookie and Set-Cookie lines keep only their name.
std::string redactHeaderLine(const std::string& iLine);
