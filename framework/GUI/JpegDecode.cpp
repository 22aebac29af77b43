#include "GUI/JpegDecode.h"

#include "Render/Bitmap.h"
#include "Render/ImageError.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs: the codes of libjpeg's errors.
#include <jerror.h>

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
/// its data end the decoder goes on reading zeros, which may decode to full
/// blocks as well as to empty ones: its size bounds nothing. Its decode may
/// walk kArithmeticFreeBlocks 8 x 8 blocks, and kArithmeticBlocksPerByte more
/// for each byte of the file, counting each scan's blocks and the image's
/// once more for the output. The free part is what a plain image of the
/// sides an editor shows needs in a single scan and its output: 2048 x 2048
/// pixels in any sampling, 4096 x 4096 grey; read as blocks of noise, the
/// dearest there are (about a microsecond each), it costs under half a
/// second, where a plain image of the same sides costs a third of one. Per
/// byte, cjpeg's progressive files of a plain image walk about 25 blocks (a
/// busy one far fewer): 64 keeps them readable, at about 64 microseconds a
/// byte of noise.
constexpr uint64_t kArithmeticFreeBlocks = uint64_t(1) << 19;
constexpr uint64_t kArithmeticBlocksPerByte = 64;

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
    uint64_t fBlocksWalked = 0; // by the output and the scans counted
    int fScansCounted = 0;
    uint64_t fBlockBudget = 0;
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
/// was read last: whether the walk they and the output make stays within
/// the file's budget.
bool arithmeticWalkFits(const jpeg_decompress_struct& iReader, sJpegErrors& ioErrors)
{
    if (!iReader.arith_code)
        return true;
    for (; ioErrors.fScansCounted < iReader.input_scan_number; ++ioErrors.fScansCounted)
        ioErrors.fBlocksWalked += blocksOfScan(iReader);
    return ioErrors.fBlocksWalked <= ioErrors.fBlockBudget;
}

/// libjpeg calls its progress monitor before it reads each part of the
/// image data, and so after each scan's header and before its blocks.
void refuseScansBeyondTheBounds(j_common_ptr iReader)
{
    const jpeg_decompress_struct& reader = *reinterpret_cast<j_decompress_ptr>(iReader);
    if (!reader.progressive_mode && reader.input_scan_number > reader.num_components)
        refuse(iReader, kImageErrorJpegSequentialScans);
    if (reader.input_scan_number > kMaxScans)
        refuse(iReader, kImageErrorJpegTooManyScans);
    if (!arithmeticWalkFits(reader, *reinterpret_cast<sJpegErrors*>(iReader->err)))
        refuse(iReader, kImageErrorJpegArithmeticBeyondSize);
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
/// Starts the count of an arithmetic-coded file's walk with the output's
/// blocks and those of its first scan.
eImageError refusalOfHeader(const jpeg_decompress_struct& iReader, sJpegErrors& ioErrors, size_t iSize)
{
    if (!isBitmapSize(iReader.image_width, iReader.image_height))
        return kImageErrorBadSize;
    if (!codesItsBlocks(iReader, iSize))
        return kImageErrorShortData;
    ioErrors.fBlockBudget = kArithmeticFreeBlocks + kArithmeticBlocksPerByte * uint64_t(iSize);
    ioErrors.fBlocksWalked = blocksOfImage(iReader);
    if (!arithmeticWalkFits(iReader, ioErrors))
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

eImageError decodeJpeg(sdCanvas& oCanvas, size_t iSize, const uint8_t* iData)
{
    oCanvas.release();
    if (iData == nullptr || iSize == 0)
        return kImageErrorNoData;
    jpeg_decompress_struct reader{};
    sJpegErrors errors{};
    reader.err = jpeg_std_error(&errors.fManager);
    errors.fManager.error_exit = leaveOnError;
    errors.fManager.emit_message = keepWarningsQuiet;
    errors.fProgress.progress_monitor = refuseScansBeyondTheBounds;
    return readInto(oCanvas, reader, errors, iSize, iData);
}
