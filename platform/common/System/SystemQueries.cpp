/*
 * Forwards the key query to the desktop layer and picks a major version out of version text by
 * character position, without parsing numbers.
 */
#include "System/SystemQueries.h"

#include "System/JuceDesktop.h"

bool isKeyDown(int iKeyCode)
{
    return JuceDesktop::isKeyDown(iKeyCode);
}

std::string getBrowserMajorVersion()
{
    // No registry entry names a browser control here: the empty version.
    return browserMajorVersionOf(std::string());
}

std::string browserMajorVersionOf(const std::string& iVersionText)
{
    if (iVersionText.empty())
        return std::string();
    if (iVersionText[0] != '9')
        return iVersionText.substr(0, 1);
    if (iVersionText.compare(0, 3, "9.0") == 0)
        return "9";
    // Tested after "9.0", so three-character "9.0" still gives "9".
    if (iVersionText.size() < 4)
        return std::string();
    return iVersionText.substr(2, 2);
}
