#pragma once
// Why an image or its compressed data was refused: one number per cause,
// shared by the image decoder (ImageDecode.h: PNG, BMP, TGA), the
// inflater the PNG decoder uses (Inflate.h) and the editor's JPEG reader
// (GUI/JpegDecode.h), so a number names one cause wherever it is met. The numbers are those the fixtures' file names and the
// tests use; imageErrorText gives each in the words a product's author reads
// when an image of the product is refused. Pure data: any thread, never the
// audio path.
#include <cstdint>

/// 0 or the first cause met.
enum eImageError : uint32_t
{
    kImageErrorNone = 0,

    // The zlib stream and its deflate blocks.
    kImageErrorCodeCut = 10,              ///< the data ends inside a Huffman code
    kImageErrorCodeOutsideTree = 11,      ///< a code no symbol has
    kImageErrorRepeatPastLengths = 13,    ///< code 16 past the end of the lengths, or with no length before it
    kImageErrorZerosPastLengths = 14,     ///< code 17 past the end of the lengths
    kImageErrorLongZerosPastLengths = 15, ///< code 18 past the end of the lengths
    kImageErrorLengthSymbol = 16,         ///< length symbol 286 or 287, which no length has
    kImageErrorDistanceSymbol = 18,       ///< distance symbol 30 or 31
    kImageErrorBlockType = 20,            ///< block type 3
    kImageErrorStoredLength = 21,         ///< a stored block's LEN + NLEN is not 65535
    kImageErrorStoredDataCut = 23,        ///< a stored block's data goes beyond the end
    kImageErrorZlibCheck = 24,            ///< the zlib header's check bits
    kImageErrorZlibMethod = 25,           ///< a method other than 8, or a window above 32 KiB
    kImageErrorPresetDictionary = 26,     ///< the stream asks for a preset dictionary
    kImageErrorDynamicHeaderCut = 49,     ///< a dynamic block's header goes beyond the end
    kImageErrorRepeatCut = 50,            ///< the data ends inside a repeat of code lengths
    kImageErrorExtraBitsCut = 51,         ///< the data ends before a length's or distance's extra bits
    kImageErrorBlockHeaderCut = 52,       ///< no data at a block header, or for a stored block's LEN/NLEN
    kImageErrorZlibCut = 53,              ///< fewer than the zlib header's 2 bytes
    kImageErrorOverSubscribed = 55,       ///< code lengths asking for more codes than a tree holds
    kImageErrorIncompleteCode = 95,       ///< code lengths leaving codes unused (but a lone one-bit symbol code)
    kImageErrorTooManyCodes = 96,         ///< more than 286 literal/length or 30 distance codes in a block
    kImageErrorNoEndCode = 64,            ///< a dynamic block without an end-of-block code
    kImageErrorDistanceBeforeStart = 93,  ///< a back-reference before the start of the data

    // The PNG file.
    kImageErrorFileCut = 27,              ///< fewer bytes than the signature and header chunk (BMP, TGA: headers)
    kImageErrorSignature = 28,
    kImageErrorNoHeaderChunk = 29,        ///< the first chunk is not IHDR
    kImageErrorChunkCut = 30,             ///< the file ends before a chunk's length and type, or before IEND
    kImageErrorColourType = 31,
    kImageErrorCompressionMethod = 32,
    kImageErrorFilterMethod = 33,
    kImageErrorInterlaceMethod = 34,
    kImageErrorChunkBeyondData = 35,      ///< a chunk, its CRC included, does not fit inside the data
    kImageErrorFilterType = 36,           ///< a row's filter type above 4
    kImageErrorBitDepth = 37,             ///< a depth the colour type does not allow
    kImageErrorPaletteSize = 38,          ///< more than 256 palette entries
    kImageErrorPaletteAlphas = 39,        ///< more tRNS alphas than palette entries
    kImageErrorGreyKeySize = 40,          ///< a grey tRNS key that is not 2 bytes
    kImageErrorColourKeySize = 41,        ///< an RGB tRNS key that is not 6 bytes
    kImageErrorKeyWithAlpha = 42,         ///< tRNS in an image that has alpha samples
    kImageErrorPaletteIndex = 46,         ///< a palette index beyond the palette, at 8 bits
    kImageErrorPackedPaletteIndex = 47,   ///< the same below 8 bits
    kImageErrorNoData = 48,               ///< no bytes at all
    kImageErrorChunkLength = 63,          ///< a chunk length of 2^31 or more
    kImageErrorCriticalChunk = 69,        ///< a critical chunk the decoder does not know
    kImageErrorShortData = 91,            ///< too little image data for the scanlines the header needs (BMP, TGA: rows)
    kImageErrorBadSize = 92,              ///< a side of 0, or a size beyond the bitmap limits
    kImageErrorShortConversionInput = 94, ///< a conversion input shorter than its image

    // Any format.
    kImageErrorNotAnImage = 100,          ///< first bytes of no PNG, BMP or TGA
    kImageErrorNoMemory = 101,            ///< no memory for the bitmap's pixels

    // The BMP and TGA readers, which show uncompressed grey, BGR and BGRA
    // pixels only.
    kImageErrorBmpHeaderSize = 110,       ///< an info header other than of 12, 40, 52, 56, 108 or 124 bytes
    kImageErrorBmpCompression = 111,      ///< run-length, JPEG, PNG or unknown compression
    kImageErrorBmpBitFields = 112,        ///< bit fields other than those of plain BGR or BGRA
    kImageErrorBmpPalette = 113,          ///< an 8-bit palette other than the grey ramp
    kImageErrorBmpDataOffset = 114,       ///< pixels said to start inside the headers
    kImageErrorUnshownDepth = 115,        ///< a depth other than 8-bit grey, 24-bit BGR or 32-bit BGRA
    kImageErrorTgaColourMap = 120,        ///< a colour-mapped TGA
    kImageErrorTgaRunLength = 121,        ///< a run-length encoded TGA
    kImageErrorTgaImageType = 122,        ///< a TGA without an image, or of an unknown type

    // The JPEG reader (libjpeg); its sides and short files are told as
    // kImageErrorBadSize and kImageErrorShortData, its want of memory as
    // kImageErrorNoMemory.
    kImageErrorJpegUnreadable = 130,      ///< anything else libjpeg refuses to read
    kImageErrorJpegTooManyScans = 131,    ///< more than 100 scans
    kImageErrorJpegSequentialScans = 132, ///< a sequential file of more scans than components
    kImageErrorJpegPrintColours = 133,    ///< CMYK or YCCK colours
    kImageErrorJpegArithmeticBeyondSize = 134, ///< arithmetic coding asking for more blocks than its size allows
};

/// The cause in a product author's words, to follow "... shows nothing: ";
/// "an unknown cause" for a number that names none.
const char* imageErrorText(eImageError iError);
