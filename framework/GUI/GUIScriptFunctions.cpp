// The window's script function table and its dispatcher. The table starts
// empty here; the script function library fills it.
#include "GUI/GUIErrorSink.h"
#include "GUI/LuaGGUIWindow.h"

void cLuaGGUIWindow::registerScriptFunctions() {}

void cLuaGGUIWindow::proc(const std::string& iName, const Diluculum::LuaValueList& iArgs,
                          Diluculum::LuaValueList& oResults)
{
    runGuiGuarded("cLuaGGUIWindow proc  caught exception: " + iName + "  ",
                  "cLuaGGUIWindow proc  caught unknown exception: " + iName, [&] {
                      auto entry = fScriptFunctions.find(iName);
                      if (entry == fScriptFunctions.end())
                          cLuaWithModelSharedProc::proc(iName, iArgs, oResults);
                      else
                          entry->second(iArgs, oResults);
                  });
}
