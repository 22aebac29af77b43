#include "GUI/GUIBeatDatabase.h"

namespace {

class cEmptyBeatDatabase final : public iGUIBeatDatabase
{
public:
    void load(const std::string&) override {}
    void findBeats(const std::string&) override {}
    int32_t mainVariantOf(int32_t) override { return -1; }
};

} // namespace

std::unique_ptr<iGUIBeatDatabase> createGUIBeatDatabase()
{
    return std::make_unique<cEmptyBeatDatabase>();
}
