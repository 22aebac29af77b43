/*
 * Keeps named values of a model object as further objects of the same store, found by their dotted
 * name. Setters and getters alike go through findOrCreateChildRow, but only the setters let it
 * create a missing child, so reading a value adds nothing to the model.
 */
#include "Resources/Params/ChildObjects.h"

int32_t findOrCreateChildRow(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, bool iCreate,
                             int32_t iType)
{
    std::string name = ioStore.getName(iParentId);
    name += '.';
    if (iChildName != nullptr)
        name += iChildName;
    const int32_t id = ioStore.nameToId(name.c_str());
    // Id 0 counts as found; only a negative id means missing. A child that exists is returned
    // whatever its type, since iType matters only on creation.
    if (id >= 0 || !iCreate)
        return id;
    return ioStore.create(name.c_str(), iType);
}

void setChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, float iValue)
{
    const int32_t id = findOrCreateChildRow(ioStore, iParentId, iChildName, true, Model::kTypeFloat);
    ioStore.setFloat(id, iValue);
}

void setChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, const char* iText)
{
    const int32_t id = findOrCreateChildRow(ioStore, iParentId, iChildName, true, Model::kTypeString);
    ioStore.setString(id, iText != nullptr ? iText : "", -1);
}

float getChildFloat(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, float iDefault)
{
    const int32_t id = findOrCreateChildRow(ioStore, iParentId, iChildName, false, Model::kTypeFloat);
    return id < 0 ? iDefault : ioStore.getFloat(id);
}

std::string& getChildString(Model::iStore& ioStore, int32_t iParentId, const char* iChildName, std::string& oText,
                            const char* iDefault)
{
    const int32_t id = findOrCreateChildRow(ioStore, iParentId, iChildName, false, Model::kTypeString);
    if (id < 0)
    {
        // Overwrites what the caller had in oText, even without a default.
        oText = iDefault != nullptr ? iDefault : "";
        return oText;
    }
    return ioStore.getString(id, oText);
}
