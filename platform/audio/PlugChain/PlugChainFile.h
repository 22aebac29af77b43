#pragma once
// The plug-chain table: tab-separated rows, a header line first, then per row
// plug ("-" continues the current plug), param (a name, a number, "[enabled]"
// or "<" + meter number), value (a constant or a model name; "^name" is taken
// without the prefix, "(name)" is the bare name), min, max, scale (lin, log,
// logcut, plog, sqr, cube, sym) and curve (sym only).
//
// Runs on the thread that builds the graph, before the chain is reachable
// from the audio thread; it creates model objects and calls plugs directly.
// Every problem throws xKWFormatException "Invalid plug-chain file: " + name
// + " " + the reason + " (row R, column C)"; objects created before the
// failing row stay in the store.
#include <memory>
#include <string>

#include "Model/Store.h"
#include "PlugChain/PlugChain.h"

/// Builds a chain from the table. iName is used in messages only; iStereo
/// makes a second instance of every plug that is not stereo; iPrefix is
/// prepended to every model name but "^" ones; iInSet and iInState decide
/// which model sets a mapped object joins.
std::shared_ptr<scAEPlugChain> ParsePlugChainFile(const std::string& iName, const std::string& iText, bool iStereo,
                                                  const std::string& iPrefix,
                                                  const std::shared_ptr<Model::iStore>& iStore,
                                                  const Model::tObserverHandlePtr& iHandle, bool iInSet,
                                                  bool iInState);
