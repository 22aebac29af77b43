#include "LogUtils/KWException.h"

#include "LogUtils/Trace.h"

// The message is traced when the exception is made, whatever the verbose
// switch says, so a failure leaves a line even where it is handled quietly.
xKWException::xKWException(const char* message) : fMessage(message != nullptr ? message : "")
{
    tracePrintf("Exception: %s", fMessage.c_str());
}

xKWException::xKWException(const std::string& message) : fMessage(message)
{
    tracePrintf("Exception: %s", fMessage.c_str());
}
