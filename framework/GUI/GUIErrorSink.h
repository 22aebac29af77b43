#pragma once
// Where the scripted window's failures end up. Each guarded operation of the
// window (construction, the boot scripts, input events, drawing, idle, proc)
// builds one report from the fatal-error text and a text naming the
// operation and hands it to guiExceptionSink, which shows it in the alert box
// and keeps it as the last GUI error. A non-standard exception goes to the
// alert box only.
//
// When the process runs the maker's sync tool (product name beginning with
// "VYR Cloud Sync"), every report also stops the application's message loop
// (stopMessageLoop); the plug-in itself never stops its host's loop.
//
// Threads: the message thread. The last GUI error is guarded, so reading it
// from elsewhere is safe.
#include <functional>
#include <string>

/// Shows the report (showAlert), remembers it as the last GUI error, and for
/// the sync tool stops the message loop.
void guiExceptionSink(const std::string& iReport);
/// The same for a process whose product is iProductName.
void guiExceptionSink(const std::string& iReport, const char* iProductName);
/// The most recent report given to guiExceptionSink; empty before the first.
std::string getLastGUIError();

/// Runs iWork and reports what it throws in the window's common form: an
/// allocation failure as getFatalErrorText(true) + iExceptionText + message,
/// another standard exception the same with getFatalErrorText(false), both to
/// guiExceptionSink; anything else as getFatalErrorText(false) + iUnknownText
/// to showAlert. True when iWork returned normally.
bool runGuiGuarded(const std::string& iExceptionText, const std::string& iUnknownText,
                   const std::function<void()>& iWork);
