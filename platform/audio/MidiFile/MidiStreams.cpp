/*
 * Carries MIDI bytes to and from memory, either raw or as hex text. The read streams advance a
 * position that stops at the size, and the write streams append to the caller's vector.
 */
#include "MidiFile/MidiStreams.h"

#include "StringUtils/StringUtils.h"

#include <cstring>

cMidiParserReadStreamMem::cMidiParserReadStreamMem(const void* iData, uint32_t iSize)
    : fData(static_cast<const uint8_t*>(iData)), fSize(iData ? iSize : 0)
{
}

uint8_t cMidiParserReadStreamMem::peekByte()
{
    return fPosition < fSize ? fData[fPosition] : 0;
}

uint8_t cMidiParserReadStreamMem::readByte()
{
    return fPosition < fSize ? fData[fPosition++] : 0;
}

cMidiParserReadTextMem::cMidiParserReadTextMem(const char* iText)
    : fText(iText ? iText : ""), fSize(static_cast<uint32_t>(std::strlen(fText) / 2))
{
}

uint8_t cMidiParserReadTextMem::peekByte()
{
    // Also keeps the two character reads below inside the text, since fSize counts whole pairs
    // only.
    if (fPosition >= fSize)
        return 0;
    // "4D" gives 4 and 13, so 0x4D; "x7" gives 0xF7 and "7x" gives 0xFF.
    const int high = hexDigitValue(fText[2 * fPosition]);
    const int low = hexDigitValue(fText[2 * fPosition + 1]);
    if (low < 0)
        return 0xFF;
    return static_cast<uint8_t>(((high < 0 ? 0xF : high) << 4) | low);
}

uint8_t cMidiParserReadTextMem::readByte()
{
    const uint8_t byte = peekByte();
    if (fPosition < fSize)
        ++fPosition;
    return byte;
}

int32_t cMidiParserWriteStreamMem::writeByte(uint8_t iByte)
{
    fBytes.push_back(iByte);
    return 1;
}

int32_t cMidiParserWriteTextMem::writeByte(uint8_t iByte)
{
    static const char kDigits[] = "0123456789ABCDEF";
    fText.push_back(kDigits[iByte >> 4]);
    fText.push_back(kDigits[iByte & 0xF]);
    return 1;
}
