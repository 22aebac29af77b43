/*
 * Turns an image refusal's number into the phrase that a product's author is shown. One switch
 * holds the texts for the inflater, the PNG decoder, the BMP and TGA readers and the JPEG reader,
 * because they share a single enum. The decoders only pass the number along; the wording is looked
 * up here, by number alone, without any state. Each text is therefore fixed and cannot name the
 * file, chunk or row at fault.
 */
#include "Render/ImageError.h"

// Returns a string literal for whatever number it is given, so the result is not null, lives as
// long as the program and must not be freed by the caller. Two causes may share a text, so code
// that has to tell causes apart must compare the numbers, not the strings.
const char* imageErrorText(eImageError iError)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new cause that has no text yet.
    switch (iError)
    {
    case kImageErrorNone: return "no error";

    case kImageErrorCodeCut: return "its compressed data ends inside a Huffman code";
    // Needs a tree with unused codes, which buildHuffman accepts only when it is empty or holds a
    // lone one-bit code. With that lone code being 0, a 1 bit matches nothing through all 15
    // lengths.
    case kImageErrorCodeOutsideTree: return "its compressed data holds a code no symbol has";
    // Also given when the repeat comes first, with no earlier length to copy.
    case kImageErrorRepeatPastLengths: return "its compressed data repeats a code length past the lengths";
    case kImageErrorZerosPastLengths: return "its compressed data repeats zero lengths past the lengths";
    case kImageErrorLongZerosPastLengths: return "its compressed data repeats zero lengths past the lengths";
    // Symbols 286 and 287 can come only from the fixed code, which is built with 288 lengths; a
    // dynamic block counting more than 286 is refused earlier as kImageErrorTooManyCodes.
    case kImageErrorLengthSymbol: return "its compressed data holds a length symbol no length has";
    case kImageErrorDistanceSymbol: return "its compressed data holds a distance symbol no distance has";
    case kImageErrorBlockType: return "its compressed data holds a block of an unknown type";
    // The two 16-bit fields must add up to 65535: a length of 5 needs a check of 65530.
    case kImageErrorStoredLength: return "its compressed data holds a stored block whose length check fails";
    case kImageErrorStoredDataCut: return "its compressed data ends inside a stored block";
    // The two header bytes, read as one big-endian number, must divide by 31: 0x78 0x9C is 30876,
    // or 31 x 996, and passes.
    case kImageErrorZlibCheck: return "its compressed data's zlib header fails its check";
    case kImageErrorZlibMethod: return "its compressed data is not deflate with a window of at most 32 KiB";
    case kImageErrorPresetDictionary: return "its compressed data asks for a preset dictionary";
    case kImageErrorDynamicHeaderCut: return "its compressed data ends inside a block's code lengths";
    case kImageErrorRepeatCut: return "its compressed data ends inside a repeat of code lengths";
    case kImageErrorExtraBitsCut: return "its compressed data ends inside a length or distance";
    case kImageErrorBlockHeaderCut: return "its compressed data ends before a block";
    case kImageErrorZlibCut: return "its compressed data ends inside the zlib header";
    // Three one-bit codes are an example: one bit has room for two, so buildHuffman's count of
    // free codes falls to -1.
    case kImageErrorOverSubscribed: return "its compressed data asks for more codes than a code tree holds";
    // Two codes of two bits leave two of the four unused and are refused.
    case kImageErrorIncompleteCode: return "its compressed data leaves codes of a code tree unused";
    case kImageErrorTooManyCodes: return "its compressed data declares more codes than deflate has";
    case kImageErrorNoEndCode: return "its compressed data holds a block without an end code";
    case kImageErrorDistanceBeforeStart: return "its compressed data refers back to before its start";

    case kImageErrorFileCut: return "the file ends inside its headers";
    case kImageErrorSignature: return "its PNG signature is wrong";
    case kImageErrorNoHeaderChunk: return "its first PNG chunk is not IHDR";
    case kImageErrorChunkCut: return "the file ends before a PNG chunk or before IEND";
    case kImageErrorColourType: return "its PNG colour type is unknown";
    case kImageErrorCompressionMethod: return "its PNG compression method is unknown";
    case kImageErrorFilterMethod: return "its PNG filter method is unknown";
    case kImageErrorInterlaceMethod: return "its PNG interlace method is unknown";
    case kImageErrorChunkBeyondData: return "a PNG chunk goes beyond the end of the file";
    case kImageErrorFilterType: return "a row of the PNG has an unknown filter type";
    case kImageErrorBitDepth: return "its PNG bit depth is not allowed for its colour type";
    case kImageErrorPaletteSize: return "its PNG palette has more than 256 entries";
    case kImageErrorPaletteAlphas: return "its PNG has more palette alphas than palette entries";
    case kImageErrorGreyKeySize: return "its PNG's grey transparency key is not 2 bytes";
    case kImageErrorColourKeySize: return "its PNG's colour transparency key is not 6 bytes";
    case kImageErrorKeyWithAlpha: return "its PNG has a transparency chunk beside alpha samples";
    case kImageErrorPaletteIndex:
    case kImageErrorPackedPaletteIndex: return "a pixel of the PNG names a palette entry beyond the palette";
    case kImageErrorNoData: return "the file is empty";
    case kImageErrorChunkLength: return "a PNG chunk's length is 2^31 or more";
    case kImageErrorCriticalChunk: return "its PNG holds a critical chunk the decoder does not know";
    // Shared by PNG, BMP, TGA and JPEG, so the text must name no format.
    case kImageErrorShortData: return "the file ends before the pixels its header declares";
    case kImageErrorBadSize: return "a side is 0, or it is larger than the renderer's bitmaps may be";
    case kImageErrorShortConversionInput: return "its samples are fewer than its pixels";

    case kImageErrorNotAnImage: return "it is no PNG, BMP or TGA image";
    case kImageErrorNoMemory: return "there is no memory for its pixels";

    case kImageErrorBmpHeaderSize: return "its BMP header is of a size the reader does not know";
    case kImageErrorBmpCompression: return "its BMP pixels are compressed; the reader takes uncompressed ones only";
    case kImageErrorBmpBitFields: return "its BMP bit fields are not those of plain BGR or BGRA pixels";
    case kImageErrorBmpPalette: return "its BMP palette is not the grey ramp; the reader shows no palette colours";
    case kImageErrorBmpDataOffset: return "its BMP pixels are said to start inside its headers";
    case kImageErrorUnshownDepth:
        return "its depth is not shown; the reader shows 8-bit grey, 24-bit and 32-bit pixels only";
    case kImageErrorTgaColourMap: return "it is a colour-mapped TGA; the reader shows true-colour and grey ones only";
    case kImageErrorTgaRunLength:
        return "its TGA pixels are run-length encoded; the reader takes uncompressed ones only";
    case kImageErrorTgaImageType: return "its TGA image type holds no pixels or is unknown";

    case kImageErrorJpegUnreadable: return "it is no JPEG image the JPEG reader can decode";
    case kImageErrorJpegTooManyScans: return "it is coded in more than 100 scans, the most the JPEG reader reads";
    case kImageErrorJpegSequentialScans: return "it is not progressive, yet has more scans than colour components";
    case kImageErrorJpegPrintColours: return "its colours are CMYK, for print, which the JPEG reader does not show";
    case kImageErrorJpegArithmeticBeyondSize:
        // The adjacent literals join into one string, so the space before the break keeps the
        // words apart.
        return "it is arithmetic-coded in too few bytes for the blocks its sides and scans ask the JPEG reader to "
               "decode; saved with Huffman coding it is read";
    }
    // Reached by a value without an enumerator, such as 12; the enum's fixed uint32_t type lets it
    // hold one.
    return "an unknown cause";
}
