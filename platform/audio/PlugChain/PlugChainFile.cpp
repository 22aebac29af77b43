/*
 * Builds a plug chain from a text table, one row at a time. Each row is first read into plain text
 * and numbers, then picks the plug it belongs to, and finally becomes either a meter feedback or a
 * parameter setting on that plug. A parameter row with a number sets the value once, while one
 * with a name maps a model object onto the parameter. The current plug is carried from row to row,
 * so the order of rows matters, and a bad row ends the parse with an exception that says where it
 * is.
 */
#include "PlugChain/PlugChainFile.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "BlockSystem/ParamBinding.h"
#include "LogUtils/KWException.h"
#include "PlugChain/DelayPlug.h"
#include "LogUtils/Trace.h"
#include "StringUtils/KWTable.h"
#include "StringUtils/StringUtils.h"

namespace {

enum eColumn
{
    kColumnPlug = 0,
    kColumnParam = 1,
    kColumnValue = 2,
    kColumnMin = 3,
    kColumnMax = 4,
    kColumnScale = 5,
    kColumnCurve = 6
};

/// One table row as read, before the plug is known.
struct sRowText
{
    // Of these three texts, the plug may be "-" for the plug of the rows above, the param may be a
    // name, a number, "[enabled]" or "<" with a meter number, and the value may be a constant or a
    // model name.
    std::string fPlug;
    std::string fParam;
    std::string fValue;
    float fMin = 0.0f;
    float fMax = 1.0f;
    // Kept apart from the numbers because a parameter row without a min or max takes the plug's
    // own range, which is not known while the row is being read.
    bool fHasMin = false;
    bool fHasMax = false;
    int fScale = kScaleLin;
    float fCurve = 0.0f;
    bool fScaleIsLin = true;
};

class cTableParser
{
public:
    cTableParser(const std::string& iName, const std::string& iPrefix, bool iStereo, bool iInSet, bool iInState,
                 const std::shared_ptr<scAEPlugChain>& iChain, const std::shared_ptr<Model::iStore>& iStore)
        : fErrHead("Invalid plug-chain file: " + iName + " "), fPrefix(iPrefix), fStereo(iStereo), fInSet(iInSet),
          fInState(iInState), fChain(*iChain), fStore(*iStore)
    {
    }

    void parseRow(const cKWTable& iTable, int iRow);

private:
    [[noreturn]] void fail(const std::string& iReason, int iRow, int iColumn) const
    {
        PEVREL_THROW(xKWFormatException(fErrHead + iReason + cKWTable::CalcRowColumnString(iRow, iColumn)));
    }
    [[noreturn]] void failRow(const std::string& iReason, int iRow) const
    {
        PEVREL_THROW(xKWFormatException(fErrHead + iReason + " (row " + std::to_string(iRow + 1) + ")"));
    }

    sRowText readRow(const cKWTable& iTable, int iRow) const;
    void readScale(const cKWTable& iTable, int iRow, sRowText& ioRow) const;
    void selectPlug(const sRowText& iRow, int iRowIndex);
    void addFeedback(const sRowText& iRow, int iRowIndex);
    void addParameter(const sRowText& iRow, int iRowIndex);
    /// The object's id, a missing one created (0) with its ".AudioToGui"
    /// flag when asked; -1 when the name is empty or the store is full.
    int32_t findOrCreateObject(const std::string& iName, bool iWithAudioToGui);
    /// A delay's mapped maxTime or roundTo sizes its line now for the
    /// largest value the row gives, so the audio thread never resizes it.
    void reserveMappedRange(const cPlugChainMapRow& iRow);

    std::string fErrHead;
    // Put before every model name that does not start with '^'.
    std::string fPrefix;
    bool fStereo;
    bool fInSet;
    bool fInState;
    // References only: the chain and the store must outlive the parser, which lives no longer than
    // one ParsePlugChainFile call.
    scAEPlugChain& fChain;
    Model::iStore& fStore;
    // The plug that rows with "-" refer to; -1 until a row has named one.
    int fPlugIndex = -1;
};

sRowText cTableParser::readRow(const cKWTable& iTable, int iRow) const
{
    sRowText row;
    row.fPlug = iTable.getStringOrThrow(iRow, kColumnPlug, fErrHead + "(missing plug column)");
    row.fParam = iTable.getStringOrThrow(iRow, kColumnParam, fErrHead + "(missing param column)");
    row.fValue = iTable.getStringOrThrow(iRow, kColumnValue, fErrHead + "(missing value column)");
    double number = 0.0;
    const std::string minText = iTable.getString(iRow, kColumnMin, "");
    if (!minText.empty())
    {
        if (!textToDouble(minText, number))
            fail("(invalid min value)", iRow, kColumnMin);
        row.fMin = static_cast<float>(number);
        row.fHasMin = true;
    }
    const std::string maxText = iTable.getString(iRow, kColumnMax, "");
    if (!maxText.empty())
    {
        if (!textToDouble(maxText, number))
            fail("(invalid max value)", iRow, kColumnMax);
        row.fMax = static_cast<float>(number);
        row.fHasMax = true;
    }
    // Comes after min and max, because the checks on the logarithmic scales look at both.
    readScale(iTable, iRow, row);
    return row;
}

void cTableParser::readScale(const cKWTable& iTable, int iRow, sRowText& ioRow) const
{
    const std::string scale = iTable.getString(iRow, kColumnScale, "");
    ioRow.fScaleIsLin = scale.empty() || scale == "-" || scale == "lin";
    if (ioRow.fScaleIsLin)
        ioRow.fScale = kScaleLin;
    else if (scale == "log")
        ioRow.fScale = kScaleLog;
    else if (scale == "logcut")
        ioRow.fScale = kScaleLogcut;
    else if (scale == "plog")
        ioRow.fScale = kScalePlog;
    else if (scale == "sqr")
        ioRow.fScale = kScaleSqr;
    else if (scale == "cube")
        ioRow.fScale = kScaleCube;
    else if (scale == "sym")
    {
        ioRow.fScale = kScaleSym;
        double curve = 0.0;
        if (!textToDouble(iTable.getString(iRow, kColumnCurve, ""), curve))
            fail("(expected curve value)", iRow, kColumnCurve);
        ioRow.fCurve = static_cast<float>(curve);
    }
    else
        fail("(unknown scale)", iRow, kColumnScale);

    // These checks see the table's own numbers, or 0 and 1 where a cell is empty, not the plug's
    // range. A log row must therefore give its min, and one with min -20 and no max fails on the
    // sign, as max is still 1.
    if (ioRow.fScale == kScaleLog || ioRow.fScale == kScaleLogcut || ioRow.fScale == kScalePlog)
    {
        // The bracket opened here is closed by the message it is joined to; logcut is reported as
        // log.
        const std::string name = ioRow.fScale == kScalePlog ? "(plog" : "(log";
        if (ioRow.fMin == 0.0f || ioRow.fMax == 0.0f)
            failRow(name + " scale min or max cannot be 0)", iRow);
        if ((ioRow.fMin < 0.0f) != (ioRow.fMax < 0.0f))
            failRow(name + " scale min and max must have same sign)", iRow);
    }
}

// Every row that names a plug appends a new one, even if the name was used before, so further
// settings for the same plug must use "-".
void cTableParser::selectPlug(const sRowText& iRow, int iRowIndex)
{
    if (iRow.fPlug == "-")
    {
        if (fPlugIndex < 0)
            fail("(missing first plug-name)", iRowIndex, kColumnPlug);
        return;
    }
    tPlugPtr left = CreatePlugByName(iRow.fPlug);
    if (!left)
        fail("(cannot find plug: " + iRow.fPlug + ")", iRowIndex, kColumnPlug);
    // One instance serves both sides in mono, or when the plug handles stereo itself; otherwise
    // the right side gets its own, so that the two channels do not share state.
    tPlugPtr right = left;
    if (fStereo && !left->IsStereo())
        right = CreatePlugByName(iRow.fPlug);
    fPlugIndex = fChain.AppendPlug(std::move(left), std::move(right));
}

void cTableParser::addFeedback(const sRowText& iRow, int iRowIndex)
{
    if (!iRow.fScaleIsLin)
        fail("(scale on feedback not supported)", iRowIndex, kColumnScale);
    iAEPlug& plug = *fChain.GetLeftPlug(fPlugIndex);
    int meter = -1;
    // The text after '<' must be a whole number below the plug's meter count: with two meters,
    // "<0" and "<1" pass and "<2" fails.
    if (!textToInt(iRow.fParam.substr(1), meter) || meter < 0 || meter >= plug.GetNumMeters())
        fail("(invalid feedback number: " + iRow.fParam + ")", iRowIndex, kColumnParam);
    // With prefix "A.", the value "Level" becomes "A.Level" and "^Level" becomes "Level".
    const bool global = iRow.fValue[0] == '^';
    const std::string name = global ? iRow.fValue.substr(1) : fPrefix + iRow.fValue;
    const int32_t id = findOrCreateObject(name, true);
    if (global && id < 0)
        fail("('^' feedback not a global feedback: " + name + ")", iRowIndex, kColumnParam);
    // Min and max go in as read, so a feedback without them maps 0..1, whatever range the plug
    // has.
    fChain.AddFeedback({id, fPlugIndex, meter, iRow.fMin, iRow.fMax});
}

int32_t cTableParser::findOrCreateObject(const std::string& iName, bool iWithAudioToGui)
{
    if (iName.empty())
        return -1;
    try
    {
        return Block::findOrCreateKey(fStore, iName, 0.0f, iWithAudioToGui);
    }
    catch (const std::runtime_error&)
    {
        // A full store; the caller names the row.
        return -1;
    }
}

void cTableParser::reserveMappedRange(const cPlugChainMapRow& iRow)
{
    if (iRow.fParamIndex != 1 && iRow.fParamIndex != 2)
        return;
    // Both ends are tried because max may be below min: a lin row from 500 down to 20, inside the
    // plug's range, has its largest value at x = 0.
    const float largest =
        std::max(scAEPlugChain::MapRowValue(iRow, 0.0f), scAEPlugChain::MapRowValue(iRow, 1.0f));
    // Both sides need the room, since a split plug has two separate delay lines; when the sides
    // share one instance it is simply asked twice.
    for (const tPlugPtr& plug : {fChain.GetLeftPlug(fPlugIndex), fChain.GetRightPlug(fPlugIndex)})
        if (auto* delay = dynamic_cast<cAEDelayPlug*>(plug.get()))
            delay->ReserveParam(iRow.fParamIndex, largest);
}

void cTableParser::addParameter(const sRowText& iRow, int iRowIndex)
{
    iAEPlug& plug = *fChain.GetLeftPlug(fPlugIndex);
    cPlugChainMapRow row;
    row.fPlugIndex = fPlugIndex;
    row.fScale = iRow.fScale;
    row.fCurve = iRow.fCurve;
    if (iRow.fParam == "[enabled]")
    {
        row.fParamIndex = -1;
        // Without limits the switch is on from 0.5 up to and including 1, so a model value of 0
        // turns the plug off and 1 leaves it on.
        row.fMin = iRow.fHasMin ? iRow.fMin : 0.5f;
        row.fMax = iRow.fHasMax ? iRow.fMax : 1.0f;
    }
    else
    {
        int index = -1;
        // A number is taken as the parameter's index; any other text is looked up as a name.
        if (!textToInt(iRow.fParam, index))
            index = plug.GetParamIndex(iRow.fParam.c_str());
        if (index < 0 || index >= plug.GetNumParams())
            fail("(unknown param: " + iRow.fParam + ")", iRowIndex, kColumnParam);
        row.fParamIndex = index;
        // The plug's range is stored in the row for clamping later, and also stands in for a min
        // or max the table leaves out.
        plug.GetParamRange(index, row.fPlugMin, row.fPlugMax);
        row.fMin = iRow.fHasMin ? iRow.fMin : row.fPlugMin;
        row.fMax = iRow.fHasMax ? iRow.fMax : row.fPlugMax;
    }

    double constant = 0.0;
    // Tested before any name handling, so a value that reads as a number is never taken for a
    // model object.
    if (textToDouble(iRow.fValue, constant))
    {
        const float v = static_cast<float>(constant);
        if (row.fParamIndex < 0)
        {
            // A constant adds no map row: outside the range it counts one bypass for the plug, for
            // example 0 against the default 0.5..1, and inside it changes nothing.
            if (!scAEPlugChain::IsInEnabledRange(row, v))
                fChain.IncrementBypass(fPlugIndex);
            return;
        }
        // A constant is in the parameter's own units and skips the scale. The limits are sorted
        // first because a row may be inverted: with min 10 and max 2, a value of 5 is accepted.
        if (v < std::min(row.fMin, row.fMax) || v > std::max(row.fMin, row.fMax))
        {
            char text[64];
            std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
            fail(std::string("(constant value out of range: ") + text + ")", iRowIndex, kColumnValue);
        }
        fChain.GetLeftPlug(fPlugIndex)->SetParam(row.fParamIndex, v);
        // A shared instance has already been set through the left side.
        if (fChain.GetRightPlug(fPlugIndex) != fChain.GetLeftPlug(fPlugIndex))
            fChain.GetRightPlug(fPlugIndex)->SetParam(row.fParamIndex, v);
        return;
    }

    std::string name = iRow.fValue;
    // The brackets go before the test for '^', so "(^Level)" is global too; the length test keeps
    // a lone "(" from being cut.
    if (name.size() >= 2 && name.front() == '(' && name.back() == ')')
        name = name.substr(1, name.size() - 2);
    const bool global = !name.empty() && name[0] == '^';
    const std::string key = global ? name.substr(1) : fPrefix + name;
    const int32_t id = findOrCreateObject(key, false);
    if (id < 0)
    {
        if (global)
            fail("('^' parameter not a global parameter: " + key + ")", iRowIndex, kColumnMin);
        // Only a full store fails here; its own message says so.
        Block::findOrCreateKey(fStore, key, 0.0f, false);
    }
    // Must come before AddMapRow, which applies the object's current value at once and would
    // otherwise reach a delay that has not been sized.
    reserveMappedRange(row);
    fChain.AddMapRow(id, row);
    // Only names under the block's own prefix are registered as its parameters; a '^' object is
    // merely listened to.
    if (!global)
        Block::registerNewParam(fStore, fInSet, Block::blockSetName(fPrefix), key, 0.0f, fInState);
}

void cTableParser::parseRow(const cKWTable& iTable, int iRow)
{
    const sRowText row = readRow(iTable, iRow);
    // Runs first because both branches below work on the plug it leaves in fPlugIndex.
    selectPlug(row, iRow);
    if (row.fParam[0] == '<')
        addFeedback(row, iRow);
    else
        addParameter(row, iRow);
}

} // namespace

std::shared_ptr<scAEPlugChain> ParsePlugChainFile(const std::string& iName, const std::string& iText, bool iStereo,
                                                  const std::string& iPrefix,
                                                  const std::shared_ptr<Model::iStore>& iStore,
                                                  const Model::tObserverHandlePtr& iHandle, bool iInSet,
                                                  bool iInState)
{
    auto chain = std::make_shared<scAEPlugChain>(iStore, iHandle);
    cKWTable table;
    table.parseText(iText);
    cTableParser parser(iName, iPrefix, iStereo, iInSet, iInState, chain, iStore);
    // Row 0 is skipped and never checked, so settings start at the second row; rows without
    // columns are passed over. If a row throws, the unfinished chain is released as the exception
    // leaves.
    for (int row = 1; row < table.getRowCount(); ++row)
        if (table.getColumnCount(row) != 0)
            parser.parseRow(table, row);
    return chain;
}
