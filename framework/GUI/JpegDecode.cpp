#include "GUI/JpegDecode.h"

#include "Render/Bitmap.h"
#include "Render/ImageError.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which they need: the codes of libjpeg's errors, and its
// modules' method tables, where the MCU decode of an arithmetic-coded file
// is counted.
#include <jerror.h>
extern "C" {
#include <jpegint.h>
}
// jpegint.h's helpers for libjpeg's own sources, which no other name of
// ours may meet.
#undef MAX
#undef MIN
#undef LEFT_SHIFT
#undef RIGHT_SHIFT
#undef SHIFT_TEMPS

namespace {

/// The most scans a progressive file may come in: as many as cjpeg and
/// jpegtran write. A sequential file codes each component in one scan. A
/// Huffman-coded scan may walk every block of the image in a few bytes (runs
/// of empty blocks), yet the file codes each block in a bit at least
/// (codesItsBlocks): the count of scans and the file's size bound the time
/// of its decode.
constexpr int kMaxScans = 100;

/// An arithmetic-coded file codes a plain image in a few hundred bytes
/// whatever its sides (the coder learns that every block is empty), and once
/// its data end the decoder goes on reading zeros. What those zeros decode
/// to follows from what the coder learnt before them: empty blocks after a
/// plain picture, cheap; after a scan of noise, blocks of 64 coefficients of
/// up to 11 bits, each a thousand binary decisions or so, 3 to 5 microseconds
/// a block where an empty one takes a few tenths of one. Its size bounds neither
/// its canvas nor that work, so both are counted and bounded by the file's
/// size, never below what a normal editor image costs: a file of a few KB
/// costs a product's start no more than such an image does.
///
/// The canvas: at most kArithmeticFreePixels, 2048 x 2048 pixels (16 MiB),
/// or kArithmeticPixelsPerByte a byte when that is more: the grey pixels of
/// the 8 x 8 blocks a Huffman-coded file codes a byte at least.
constexpr uint64_t kArithmeticFreePixels = uint64_t(2048) * 2048;
constexpr uint64_t kArithmeticPixelsPerByte = 8 * 64;

/// The work, in units of about one binary decision of the arithmetic
/// decoder (3.5 to 5 ns where it was measured): kWorkPerScanBlock for each 8 x 8
/// block a scan walks (counted at the scan's header, before its blocks),
/// kWorkPerPixel for each pixel the output makes (counted from the frame's
/// header), and the decisions the coefficients a scan decodes took, counted
/// as each MCU is decoded (decisionsOf). A decode may do kArithmeticFreeWork,
/// a little more than a plain 2048 x 2048 picture in any sampling takes in
/// one scan, or kArithmeticWorkPerByte a byte when that is more: cjpeg's
/// progressive files of plain pictures do 1100 to 1700, busy ones 20 to 50.
/// So the small files that cost most, noise cut after its first scan,
/// cost a tenth of a second at most, a third of a 2048 x 2048 photo's
/// decode (bench/framework/GUI/JpegDecodeBench.cpp).
constexpr uint64_t kWorkPerScanBlock = 48;
constexpr uint64_t kWorkPerPixel = 2;
constexpr uint64_t kArithmeticFreeWork = uint64_t(20) << 20;
constexpr uint64_t kArithmeticWorkPerByte = 2048;

/// libjpeg's error manager with the way out of the decode: libjpeg calls
/// error_exit for every error and never expects it to return. The way out
/// says why the file was refused. With it, the progress monitor and what it
/// counts of an arithmetic-coded file.
struct sJpegErrors
{
    jpeg_error_mgr fManager; // first: libjpeg hands its address back as the decompressor's err
    jpeg_progress_mgr fProgress;
    std::jmp_buf fExit;
    eImageError fRefusal = kImageErrorJpegUnreadable;
    uint64_t fWork = 0; // of an arithmetic-coded file: the output, the scans counted, the MCUs decoded
    int fScansCounted = 0;
    uint64_t fWorkBudget = 0;
    /// libjpeg's own MCU decode, which the counting one calls.
    boolean (*fDecodeMcu)(j_decompress_ptr, JBLOCKROW*) = nullptr;
};

[[noreturn]] void leaveReader(j_common_ptr iReader)
{
    std::longjmp(reinterpret_cast<sJpegErrors*>(iReader->err)->fExit, 1);
}

[[noreturn]] void refuse(j_common_ptr iReader, eImageError iRefusal)
{
    reinterpret_cast<sJpegErrors*>(iReader->err)->fRefusal = iRefusal;
    leaveReader(iReader);
}

/// The 8 x 8 blocks of the components of the scan whose header was read
/// last, as libjpeg counts them from the frame's sampling factors.
uint64_t blocksOfScan(const jpeg_decompress_struct& iReader)
{
    uint64_t blocks = 0;
    for (int c = 0; c < iReader.comps_in_scan; ++c)
        blocks += uint64_t(iReader.cur_comp_info[c]->width_in_blocks) * iReader.cur_comp_info[c]->height_in_blocks;
    return blocks;
}

/// The blocks of every component: those the output walks.
uint64_t blocksOfImage(const jpeg_decompress_struct& iReader)
{
    uint64_t blocks = 0;
    for (int c = 0; c < iReader.num_components; ++c)
        blocks += uint64_t(iReader.comp_info[c].width_in_blocks) * iReader.comp_info[c].height_in_blocks;
    return blocks;
}

/// Counts the scans of an arithmetic-coded file up to the one whose header
/// was read last: whether the work they and the output ask stays within the
/// file's budget.
bool arithmeticWorkFits(const jpeg_decompress_struct& iReader, sJpegErrors& ioErrors)
{
    if (!iReader.arith_code)
        return true;
    for (; ioErrors.fScansCounted < iReader.input_scan_number; ++ioErrors.fScansCounted)
        ioErrors.fWork += kWorkPerScanBlock * blocksOfScan(iReader);
    return ioErrors.fWork <= ioErrors.fWorkBudget;
}

/// The binary decisions the arithmetic decoder took, about, for the
/// coefficients iBlock holds in the scan's band (zigzag positions iFirst to
/// iLast, above the DC, which the block's walk counts): two for each
/// position up to the last coefficient that is not 0 (the end-of-block and
/// zero decisions), one for the end, and for each coefficient not 0 its
/// sign and twice its width above the scan's low bit iLow (its magnitude's
/// class, then its bits). A refinement scan takes fewer for the
/// coefficients it finds: an upper estimate there.
uint64_t decisionsOf(const JCOEF* iBlock, int iFirst, int iLast, int iLow)
{
    const int first = std::max(iFirst, 1);
    const int last = std::min(iLast, DCTSIZE2 - 1);
    int end = first;
    uint64_t decisions = 1;
    for (int k = first; k <= last; ++k)
        if (const JCOEF coefficient = iBlock[jpeg_natural_order[k]])
        {
            end = k + 1;
            const auto magnitude = static_cast<unsigned>(coefficient < 0 ? -coefficient : coefficient);
            decisions += 1 + 2 * uint64_t(std::bit_width(magnitude >> iLow));
        }
    return decisions + 2 * uint64_t(end - first);
}

/// libjpeg's MCU decode of an arithmetic-coded file, counted: the blocks it
/// decoded tell the work it did, and a decode whose work goes beyond the
/// budget is refused there. Called inside libjpeg, left by the same way
/// out as its errors; holds no object with a destructor.
boolean decodeMcuCounted(j_decompress_ptr ioReader, JBLOCKROW* ioBlocks)
{
    sJpegErrors& errors = *reinterpret_cast<sJpegErrors*>(ioReader->err);
    const boolean decoded = errors.fDecodeMcu(ioReader, ioBlocks);
    for (int b = 0; b < ioReader->blocks_in_MCU; ++b)
        errors.fWork += decisionsOf(ioBlocks[b][0], ioReader->Ss, ioReader->Se, ioReader->Al);
    if (errors.fWork > errors.fWorkBudget)
        refuse(reinterpret_cast<j_common_ptr>(ioReader), kImageErrorJpegArithmeticBeyondSize);
    return decoded;
}

/// Puts the counting decode in the place of libjpeg's, which each scan's
/// start sets anew (libjpeg's own module, declared in jpegint.h: its
/// method table has been the same since libjpeg 6).
void countArithmeticMcus(jpeg_decompress_struct& ioReader, sJpegErrors& ioErrors)
{
    if (!ioReader.arith_code || ioReader.entropy == nullptr || ioReader.entropy->decode_mcu == decodeMcuCounted)
        return;
    ioErrors.fDecodeMcu = ioReader.entropy->decode_mcu;
    ioReader.entropy->decode_mcu = decodeMcuCounted;
}

/// libjpeg calls its progress monitor before it reads each part of the
/// image data, and so after each scan's header (and its decoder's start)
/// and before its blocks.
void refuseScansBeyondTheBounds(j_common_ptr iReader)
{
    jpeg_decompress_struct& reader = *reinterpret_cast<j_decompress_ptr>(iReader);
    sJpegErrors& errors = *reinterpret_cast<sJpegErrors*>(iReader->err);
    if (!reader.progressive_mode && reader.input_scan_number > reader.num_components)
        refuse(iReader, kImageErrorJpegSequentialScans);
    if (reader.input_scan_number > kMaxScans)
        refuse(iReader, kImageErrorJpegTooManyScans);
    if (!arithmeticWorkFits(reader, errors))
        refuse(iReader, kImageErrorJpegArithmeticBeyondSize);
    countArithmeticMcus(reader, errors);
}

/// libjpeg's error exit: its own want of memory is told as such.
[[noreturn]] void leaveOnError(j_common_ptr iReader)
{
    if (iReader->err->msg_code == JERR_OUT_OF_MEMORY)
        refuse(iReader, kImageErrorNoMemory);
    leaveReader(iReader);
}

/// Warnings (corrupt data, a premature end that libjpeg fills in) are not
/// printed: a refusal is told by the caller, a warning changes nothing.
void keepWarningsQuiet(j_common_ptr, int) {}

/// Whether iSize bytes can code the 8 x 8 blocks of the header's
/// components. Each component's blocks, as libjpeg counts them from the
/// frame's sampling factors, are all coded in a scan of DC coefficients, in
/// one bit at least (no Huffman code is shorter); a shorter file ends
/// before its image, and libjpeg would make the whole image and fill it in.
/// Arithmetic coding may code a plain image in fewer bits: it is not
/// bounded here.
bool codesItsBlocks(const jpeg_decompress_struct& iReader, size_t iSize)
{
    return iReader.arith_code || uint64_t(iSize) >= (blocksOfImage(iReader) + 7) / 8;
}

/// Why the header's image is refused before it is made, or kImageErrorNone.
/// Starts the count of an arithmetic-coded file's work with the output's
/// pixels and the blocks of its first scan.
eImageError refusalOfHeader(const jpeg_decompress_struct& iReader, sJpegErrors& ioErrors, size_t iSize)
{
    if (!isBitmapSize(iReader.image_width, iReader.image_height))
        return kImageErrorBadSize;
    if (!codesItsBlocks(iReader, iSize))
        return kImageErrorShortData;
    const uint64_t pixels = uint64_t(iReader.image_width) * iReader.image_height;
    if (iReader.arith_code && pixels > std::max(kArithmeticFreePixels, kArithmeticPixelsPerByte * uint64_t(iSize)))
        return kImageErrorJpegArithmeticBeyondSize;
    ioErrors.fWorkBudget = std::max(kArithmeticFreeWork, kArithmeticWorkPerByte * uint64_t(iSize));
    ioErrors.fWork = iReader.arith_code ? kWorkPerPixel * pixels : 0;
    if (!arithmeticWorkFits(iReader, ioErrors))
        return kImageErrorJpegArithmeticBeyondSize;
    // libjpeg turns no CMYK into the canvas's colours, and where its ink
    // is inverted (Adobe's files) is a convention a guess would get wrong.
    if (iReader.jpeg_color_space == JCS_CMYK || iReader.jpeg_color_space == JCS_YCCK)
        return kImageErrorJpegPrintColours;
    return kImageErrorNone;
}

/// The decode proper. Between setjmp and the last libjpeg call this
/// function holds no object with a destructor and changes no local the way
/// out reads, so leaving it by longjmp skips nothing.
eImageError readInto(sdCanvas& oCanvas, jpeg_decompress_struct& ioReader, sJpegErrors& ioErrors, size_t iSize,
                     const uint8_t* iData)
{
    if (setjmp(ioErrors.fExit) != 0)
    {
        jpeg_destroy_decompress(&ioReader);
        oCanvas.release();
        return ioErrors.fRefusal;
    }
    jpeg_create_decompress(&ioReader);
    ioReader.progress = &ioErrors.fProgress;
    jpeg_mem_src(&ioReader, iData, static_cast<unsigned long>(iSize));
    // Tables without an image (JPEG_HEADER_TABLES_ONLY) show nothing.
    if (jpeg_read_header(&ioReader, TRUE) != JPEG_HEADER_OK)
        leaveReader(reinterpret_cast<j_common_ptr>(&ioReader));
    if (const eImageError header = refusalOfHeader(ioReader, ioErrors, iSize))
        refuse(reinterpret_cast<j_common_ptr>(&ioReader), header);
    // Blue, green, red, alpha 0xFF: the canvas's 0xAARRGGBB word in memory.
    ioReader.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&ioReader);
    const int32_t width = static_cast<int32_t>(ioReader.output_width);
    oCanvas.create(width, static_cast<int32_t>(ioReader.output_height));
    uint32_t* const pixels = oCanvas.getPixels();
    // The header's sides are the canvas's: no pixels means no memory for them.
    if (pixels == nullptr)
        refuse(reinterpret_cast<j_common_ptr>(&ioReader), kImageErrorNoMemory);
    while (ioReader.output_scanline < ioReader.output_height)
    {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels + size_t(ioReader.output_scanline) * size_t(width));
        jpeg_read_scanlines(&ioReader, &row, 1);
    }
    // Every row is read: what may follow the last scan (read up to the end
    // of the image by jpeg_finish_decompress, which stops at anything it does
    // not expect there) changes none of them, and refuses nothing.
    jpeg_destroy_decompress(&ioReader);
    return kImageErrorNone;
}

} // namespace

eImageError decodeJpeg(sdCanvas& oCanvas, size_t iSize, const uint8_t* iData, uint64_t* oWork)
{
    oCanvas.release();
    if (oWork != nullptr)
        *oWork = 0;
    if (iData == nullptr || iSize == 0)
        return kImageErrorNoData;
    jpeg_decompress_struct reader{};
    sJpegErrors errors{};
    reader.err = jpeg_std_error(&errors.fManager);
    errors.fManager.error_exit = leaveOnError;
    errors.fManager.emit_message = keepWarningsQuiet;
    errors.fProgress.progress_monitor = refuseScansBeyondTheBounds;
    const eImageError refusal = readInto(oCanvas, reader, errors, iSize, iData);
    if (oWork != nullptr)
        *oWork = errors.fWork;
    return refusal;
}
