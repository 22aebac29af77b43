/*
 * Turns exceptions from a window operation into text the user sees. runGuiGuarded catches them and
 * passes standard ones to guiExceptionSink, which shows the alert and then stores the report in a
 * mutex-guarded string that getLastGUIError copies out. The product name decides whether the
 * message loop is stopped as well.
 */
#include "GUI/GUIErrorSink.h"

#include "GUI/MessageLoop.h"
#include "LogUtils/Trace.h"
#include "Resources/Domains/ProductIdentity.h"
#include "System/Alert.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <new>

namespace {

std::mutex gLastErrorMutex;
std::string& lastError()
{
    // Lives until the process ends: reports outlive every window.
    static std::string* text = new std::string;
    return *text;
}

constexpr const char* kSyncToolName = "VYR Cloud Sync";

} // namespace

void guiExceptionSink(const std::string& iReport) { guiExceptionSink(iReport, getProductName()); }

void guiExceptionSink(const std::string& iReport, const char* iProductName)
{
    // Shown before the lock is taken, so getLastGUIError is not blocked while the alert runs.
    showAlert(iReport);
    {
        std::lock_guard<std::mutex> lock(gLastErrorMutex);
        lastError() = iReport;
    }
    // Compares only the length of kSyncToolName, so a name with a suffix matches too; a null name
    // never does.
    if (iProductName != nullptr && std::strncmp(iProductName, kSyncToolName, std::strlen(kSyncToolName)) == 0)
    {
        if (isTraceEnabled())
            tracePrintf("VYR Cloud Sync exception quit!!!");
        stopMessageLoop();
    }
}

std::string getLastGUIError()
{
    std::lock_guard<std::mutex> lock(gLastErrorMutex);
    return lastError();
}

bool runGuiGuarded(const std::string& iExceptionText, const std::string& iUnknownText,
                   const std::function<void()>& iWork)
{
    try
    {
        iWork();
        return true;
    }
    catch (const std::bad_alloc& e)
    {
        // Must stay ahead of the std::exception handler, which would otherwise catch bad_alloc as
        // well.
        guiExceptionSink(getFatalErrorText(true) + iExceptionText + e.what());
    }
    catch (const std::exception& e)
    {
        guiExceptionSink(getFatalErrorText(false) + iExceptionText + e.what());
    }
    catch (...)
    {
        showAlert(getFatalErrorText(false) + iUnknownText);
    }
    return false;
}
