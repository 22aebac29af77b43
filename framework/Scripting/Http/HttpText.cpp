/*
 * Turns parameter pairs into query strings, url-encoded bodies and JSON bodies, and strips values
 * from texts meant for traces. The query and form builders share percentEncode, and the JSON
 * builder passes its strings through escapeJsonText. Redaction reads the text once, remembering
 * only whether it is inside a query and inside a value. No state outlives a call, and the results
 * are new strings.
 */
#include "Scripting/Http/HttpText.h"

#include <algorithm>

#include <cstdio>

namespace {

// The ranges are spelled out in ASCII, so the locale cannot let further letters through unencoded.
bool isUnreserved(unsigned char iByte)
{
    return (iByte >= 'A' && iByte <= 'Z') || (iByte >= 'a' && iByte <= 'z') || (iByte >= '0' && iByte <= '9')
           || iByte == '-' || iByte == '.' || iByte == '_' || iByte == '~';
}

// Only the text is folded to lower case, so the prefix must be given in lower case. A text shorter
// than the prefix does not match.
bool startsWithNoCase(const std::string& iText, const char* iPrefix)
{
    size_t index = 0;
    for (; iPrefix[index] != '\0'; ++index)
    {
        if (index >= iText.size())
            return false;
        char c = iText[index];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != iPrefix[index])
            return false;
    }
    return true;
}

// Besides the characters that end a value or a URL, a single quote ends it, so the words after a
// quoted URL stay readable.
bool endsQueryValue(char iChar)
{
    return iChar == '&' || iChar == ' ' || iChar == '#' || iChar == '\r' || iChar == '\n' || iChar == '\'';
}

} // namespace

std::string percentEncode(const std::string& iText)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(iText.size());
    // The bytes are taken as unsigned so that the shift gives an index from 0 to 15: 0xE9 becomes
    // "%E9". A space becomes "%20", not "+".
    for (const unsigned char c : iText)
    {
        if (isUnreserved(c))
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string makeQueryString(const std::string& iUrl, const tHttpParameters& iParameters)
{
    std::string query;
    // The filler parameter lets each real pair start with "&". A URL without "?" and the pair q,
    // "a b" give "?dummy=0&q=a%20b"; with a "?" in the URL the result is just "&q=a%20b".
    if (iUrl.find('?') == std::string::npos && !iParameters.empty())
        query = "?dummy=0";
    for (const auto& [key, value] : iParameters)
        query.append("&").append(percentEncode(key)).append("=").append(percentEncode(value));
    return query;
}

std::string escapeJsonText(const std::string& iText)
{
    std::string out;
    out.reserve(iText.size());
    for (const char c : iText)
    {
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            }
            else
                out += c;
        }
    }
    return out;
}

tHttpParameters parseSettingLines(const std::string& iText)
{
    auto trimmed = [](const std::string& iPart) {
        const size_t first = iPart.find_first_not_of(" \t");
        const size_t last = iPart.find_last_not_of(" \t");
        // A part of nothing but blanks has no first character to keep and becomes empty.
        return first == std::string::npos ? std::string() : iPart.substr(first, last - first + 1);
    };
    tHttpParameters settings;
    size_t start = 0;
    while (start < iText.size())
    {
        size_t end = iText.find('\n', start);
        if (end == std::string::npos)
            end = iText.size();
        std::string line = iText.substr(start, end - start);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        // Only the first "=" splits, so a value may contain more of them: " host = a=b" gives
        // "host" and "a=b".
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            settings.emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
        // After a last line without a newline this lies beyond the size, which ends the loop.
        start = end + 1;
    }
    return settings;
}

std::string makeUrlEncodedBody(const tHttpParameters& iParameters)
{
    std::string body;
    for (const auto& [key, value] : iParameters)
    {
        if (!body.empty())
            body += '&';
        body += percentEncode(key) + '=' + percentEncode(value);
    }
    return body;
}

std::string makeJsonBody(const tHttpParameters& iParameters)
{
    std::string body = "{";
    bool first = true;
    for (const auto& [key, value] : iParameters)
    {
        if (!first)
            body += ",";
        first = false;
        body.append("\"").append(escapeJsonText(key)).append("\":");
        // Only the first character of an object is looked at; the script answers for the rest
        // being valid JSON. Numbers and arrays become strings: the pairs a, "12" and b, "true"
        // give {"a":"12","b":true}.
        const bool raw = (!value.empty() && value[0] == '{') || value == "true" || value == "false";
        if (raw)
            body += value;
        else
            body.append("\"").append(escapeJsonText(value)).append("\"");
    }
    return body + "}";
}

bool isHttpsUrl(const std::string& iUrl)
{
    return startsWithNoCase(iUrl, "https://");
}

// "GET /a?x=1&y=2 HTTP/1.1" becomes "GET /a?x=...&y=... HTTP/1.1". A "=" outside a query changes
// nothing.
std::string redactQueryValues(const std::string& iText)
{
    std::string out;
    out.reserve(iText.size());
    bool inQuery = false;
    bool inValue = false;
    for (const char c : iText)
    {
        if (inValue)
        {
            // The character that ends a value is not swallowed: it falls through to the code
            // below, which copies it and may also end the query. A further "=" inside a value is
            // dropped with it.
            if (!endsQueryValue(c))
                continue;
            inValue = false;
        }
        if (c == ' ' || c == '\r' || c == '\n' || c == '\'')
            inQuery = false;
        else if (c == '?')
            inQuery = true;
        out += c;
        if (inQuery && c == '=')
        {
            out += "...";
            inValue = true;
        }
    }
    return out;
}

std::string redactHeaderLine(const std::string& iLine)
{
    for (const char* name : {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"})
        if (startsWithNoCase(iLine, name))
            return iLine.substr(0, std::char_traits<char>::length(name)) + " [not logged]";
    // Other headers come back whole, so a query value in one of them is left to redactQueryValues.
    return iLine;
}
