#pragma once
// JPEG bytes into an editor canvas, through the system's libjpeg: the
// library Debian's JUCE decodes with, giving the same pixels, but driven
// here with an error exit that leaves the reader. JUCE's JPEG format hands
// libjpeg an error handler that returns, so a damaged or cut file went on
// through a reader left half set up and took the host down (a division by
// zero, a wild read); here every error libjpeg raises ends the decode and
// refuses the file.
//
// Runs on the thread that decodes a bitmap resource (the editor's message
// thread); never on the audio path. Holds no state between calls.
#include <cstddef>
#include <cstdint>

#include "Render/Canvas.h"

/// Decodes iSize bytes of a JPEG file into oCanvas as 0xFFRRGGBB words;
/// kImageErrorNone, or why the canvas was left empty. Refused from the
/// header, before the image is made: sides the canvas refuses
/// (kImageErrorBadSize), Huffman-coded files too short to code the 8 x 8
/// blocks their components declare (kImageErrorShortData), CMYK and YCCK
/// files (kImageErrorJpegPrintColours). Refused at the header of the scan
/// too many, before that scan is read: more than 100 scans
/// (kImageErrorJpegTooManyScans), a sequential file of more scans than
/// components (kImageErrorJpegSequentialScans). An arithmetic-coded file,
/// which may code any number of blocks in a few bytes and whose blocks may
/// cost a thousand times what empty ones do, may make a canvas of 2048 x
/// 2048 pixels, or 512 a byte of the file when that is more, and its decode
/// may do the work a plain image of those sides takes (about 20 million
/// units of a few nanoseconds), or 2048 units a byte when that is more:
/// the output's pixels, each scan's blocks and the decisions each block's
/// coefficients took are counted, and a file beyond is refused from its
/// header, at the header of the scan that would go beyond or at the block
/// that does (kImageErrorJpegArithmeticBeyondSize). So every decode's cost
/// is bounded by the file's size, and a file of a few KB costs no more than
/// a normal image. oWork, when given, receives the work counted, a refused
/// file's with the step that went beyond (0 for a Huffman-coded file). A file whose pixels or libjpeg's buffers find no
/// memory gives kImageErrorNoMemory, anything else libjpeg cannot read
/// kImageErrorJpegUnreadable. A file cut inside its image data is shown with
/// the rest filled in, as libjpeg fills it, and what follows the last scan
/// of a whole image is not read.
eImageError decodeJpeg(sdCanvas& oCanvas, size_t iSize, const uint8_t* iData, uint64_t* oWork = nullptr);
