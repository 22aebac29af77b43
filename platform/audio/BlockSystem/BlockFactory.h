#pragma once
// Makes blocks by class name. Every block class has a create function
// Block::create<Name>Block (construct record) -> shared pointer; the factory
// knows nothing else about a class. A name without a registered class fails.
#include <map>
#include <memory>
#include <string>

#include "BlockSystem/BlockInterfaces.h"
#include "LogUtils/Trace.h"

namespace Block {

class cBlockFactory : public iBlockFactory
{
public:
    /// Registers every block class built so far.
    cBlockFactory();

    std::shared_ptr<iBlock> create(const cConstructInfo& iInfo) override;

    /// Adds (or replaces) a class.
    void registerClass(const std::string& iClassName, BlockCreateFunction iCreate);
    bool hasClass(const std::string& iClassName) const { return fCreateFunctions.count(iClassName) != 0; }
    const std::map<std::string, BlockCreateFunction>& getClasses() const { return fCreateFunctions; }

private:
    std::map<std::string, BlockCreateFunction> fCreateFunctions;
};

/// The body of a create function: a trace scope named after the function, the
/// block made from the record (aligned as its class needs) and owned by a new
/// shared pointer.
template <class tBlock>
std::shared_ptr<iBlock> makeBlock(const char* iFunctionName, const cConstructInfo& iInfo)
{
    cTraceScope scope(true);
    scope.open("%s", iFunctionName);
    return std::make_shared<tBlock>(iInfo);
}

} // namespace Block
