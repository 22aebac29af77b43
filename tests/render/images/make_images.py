#!/usr/bin/env python3
"""Writes the image decoder's fixtures: good PNG/BMP/TGA files with their
expected 0xAARRGGBB words, and broken PNGs named by the error number the
decoder must report; and the inflater's fuzz seeds, the zlib streams of
those files. Run from anywhere:

    python3 tests/render/images/make_images.py [output-root]

The output root defaults to the repository; files go to
tests/render/images/{good,broken}/, fuzz/corpus/image_decode/ and
fuzz/corpus/inflate/ below it. A test runs this into a temporary folder and
compares with the committed files.
"""
import os
import struct
import sys
import zlib

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


class Lcg:
    def __init__(self, seed):
        self.state = seed

    def next(self, limit):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) % limit


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def ihdr(width, height, depth, colour, interlace=0, compression=0, filt=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, compression, filt, interlace))


SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png(chunks):
    return SIGNATURE + b"".join(chunks)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray((len(samples) * depth + 7) // 8)
    for i, s in enumerate(samples):
        bit = i * depth
        out[bit // 8] |= s << (8 - depth - bit % 8)
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, prev, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i] if prev is not None else 0
        c = prev[i - bpp] if prev is not None and i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - pred) & 255)
    return bytes([kind]) + bytes(out)


def scanlines(pixels, width, height, depth, channels, interlace, filter_offset):
    """pixels: rows of per-pixel sample tuples. Every filter type is used in turn."""
    bpp = max(1, depth * channels // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    data = bytearray()
    row_number = filter_offset
    for x0, y0, dx, dy in passes:
        prev = None
        for y in range(y0, height, dy):
            samples = [s for x in range(x0, width, dx) for s in pixels[y][x]]
            if not samples:
                continue
            row = pack_row(samples, depth)
            data += filter_row(row_number % 5, row, prev, bpp)
            prev = row
            row_number += 1
    return bytes(data)


def compress(data, mode):
    if mode == "stored":
        return zlib.compress(data, 0)
    strategy = zlib.Z_FIXED if mode == "fixed" else zlib.Z_DEFAULT_STRATEGY
    c = zlib.compressobj(9, zlib.DEFLATED, 15, 9, strategy)
    return c.compress(data) + c.flush()


def expected_word(colour, depth, px, palette, key):
    top = 255 if depth <= 8 else 65535
    hi = (lambda s: s) if depth <= 8 else (lambda s: s >> 8)
    if colour == 0:
        g = px[0] * 255 // ((1 << depth) - 1) if depth < 8 else hi(px[0])
        a = 0 if key is not None and px[0] == key[0] else 255
        return a << 24 | g << 16 | g << 8 | g
    if colour == 2:
        a = 0 if key is not None and tuple(px) == tuple(key) else 255
        return a << 24 | hi(px[0]) << 16 | hi(px[1]) << 8 | hi(px[2])
    if colour == 3:
        r, g, b, a = palette[px[0]]
        return a << 24 | r << 16 | g << 8 | b
    if colour == 4:
        g = hi(px[0])
        return hi(px[1]) << 24 | g << 16 | g << 8 | g
    return hi(px[3]) << 24 | hi(px[0]) << 16 | hi(px[1]) << 8 | hi(px[2])


def make_png(name, width, height, colour, depth, interlace, mode, trns, seed):
    rng = Lcg(seed)
    channels = CHANNELS[colour]
    top = (1 << depth) - 1
    palette = None
    chunks = [ihdr(width, height, depth, colour, interlace)]
    if colour == 3:
        entries = min(1 << depth, 7)
        palette = [(rng.next(256), rng.next(256), rng.next(256), 255) for _ in range(entries)]
        chunks.append(chunk(b"PLTE", b"".join(bytes(p[:3]) for p in palette)))
        if trns:
            alphas = [rng.next(256) for _ in range(entries - 1)]
            palette = [(p[0], p[1], p[2], alphas[i] if i < len(alphas) else 255) for i, p in enumerate(palette)]
            chunks.append(chunk(b"tRNS", bytes(alphas)))
        top = entries - 1
    # Runs of equal pixels make the compressor emit overlapping copies.
    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            if x > 0 and rng.next(3) == 0:
                row.append(row[-1])
            else:
                row.append(tuple(rng.next(top + 1) for _ in range(channels)))
        pixels.append(row)
    key = None
    if trns and colour in (0, 2):
        key = pixels[0][0]
        fmt = ">H" if colour == 0 else ">HHH"
        chunks.append(chunk(b"tRNS", struct.pack(fmt, *key)))
    chunks.append(chunk(b"IDAT", compress(scanlines(pixels, width, height, depth, channels, interlace, seed), mode)))
    chunks.append(chunk(b"IEND", b""))
    words = [expected_word(colour, depth, px, palette, key) for row in pixels for px in row]
    return name, png(chunks), width, height, words


def make_raw(name, fmt, width, height, bits, top_down, seed, header=40, masks=None, grey_palette=False,
             image_id=b"", colour_map=0, right_to_left=False):
    """A BMP (info header of `header` bytes, bit fields `masks`, the grey ramp
    for an 8-bit palette) or a TGA (an image ID, a colour map of that many
    24-bit entries, rows right to left), pixels at the offset its header gives."""
    rng = Lcg(seed)
    rows = [[tuple(rng.next(256) for _ in range(bits // 8)) for _ in range(width)] for _ in range(height)]
    words = []
    for row in rows:
        for px in row:
            if bits == 8:
                words.append(0xFF000000 | px[0] * 0x010101)
            elif bits == 24:
                words.append(0xFF000000 | px[2] << 16 | px[1] << 8 | px[0])
            else:
                words.append(px[3] << 24 | px[2] << 16 | px[1] << 8 | px[0])
    file_rows = rows if top_down else rows[::-1]
    body = bytearray()
    for row in file_rows:
        line = bytes(b for px in (row[::-1] if right_to_left else row) for b in px)
        if fmt == "bmp":
            line += bytes((4 - len(line) % 4) % 4)
        body += line
    if fmt == "bmp":
        head = bytearray(14 + header)
        head[0:2] = b"BM"
        if header == 12:
            struct.pack_into("<IHHHH", head, 14, 12, width, height, 1, bits)
        else:
            struct.pack_into("<IiiHHI", head, 14, header, width, -height if top_down else height, 1, bits,
                             3 if masks else 0)
        if masks:
            if header == 40:
                head += bytes(4 * len(masks))
            struct.pack_into("<%dI" % len(masks), head, 54, *masks)
        if grey_palette:
            head += b"".join(bytes((i, i, i)) + (b"" if header == 12 else b"\0") for i in range(256))
        struct.pack_into("<I", head, 2, len(head) + len(body))
        struct.pack_into("<I", head, 10, len(head))
        data = bytes(head) + bytes(body)
    else:
        kind = 3 if bits == 8 else 2
        head = struct.pack("<BBBHHBHHHHBB", len(image_id), 1 if colour_map else 0, kind, 0, colour_map,
                           24 if colour_map else 0, 0, 0, width, height, bits,
                           (0x20 if top_down else 0) | (0x10 if right_to_left else 0) | (8 if bits == 32 else 0))
        data = head + image_id + bytes(3 * colour_map) + bytes(body)
    return name, data, width, height, words


def refused_raw_files():
    """BMP and TGA layouts the readers refuse, as fuzz seeds: name, bytes."""
    def bmp(name, header, bits, compression, extra=b"", pixels=b"\x11" * 24, sides=(3, 2)):
        head = bytearray(14 + header)
        head[0:2] = b"BM"
        struct.pack_into("<IiiHHI", head, 14, header, sides[0], sides[1], 1, bits, compression)
        head += extra
        struct.pack_into("<I", head, 10, len(head))
        return name, bytes(head) + pixels

    def tga(name, kind, bits, map_entries=0, sides=(3, 2), pixels=b"\x22" * 24):
        return name, struct.pack("<BBBHHBHHHHBB", 0, 1 if map_entries else 0, kind, 0, map_entries,
                                 24 if map_entries else 0, 0, 0, sides[0], sides[1], bits, 0) + \
            bytes(3 * map_entries) + pixels

    return [
        bmp("refused_rle8.bmp", 40, 8, 1),
        bmp("refused_rgba_fields.bmp", 124, 32, 3, pixels=b"\x33" * 24),
        bmp("refused_colour_palette.bmp", 40, 8, 0, extra=bytes(range(256)) * 4),
        bmp("refused_1bit.bmp", 40, 1, 0, extra=b"\0\0\0\0\xff\xff\xff\0", pixels=b"\xa0\0\0\0\x40\0\0\0"),
        bmp("refused_cut.bmp", 40, 24, 0, pixels=b"\x44" * 20),
        bmp("refused_huge.bmp", 124, 32, 0, sides=(16384, -4096)),
        tga("refused_rle.tga", 10, 24),
        tga("refused_colour_mapped.tga", 1, 8, map_entries=4, pixels=b"\x01" * 6),
        tga("refused_huge.tga", 2, 32, sides=(7453, 7453), pixels=b"\x11" * 132),
    ]


def good_files():
    files = []
    depths = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}
    modes = ["stored", "fixed", "dynamic"]
    seed = 1
    for colour, allowed in depths.items():
        for depth in allowed:
            for interlace in (0, 1):
                width, height = (13, 11) if interlace else (10 + depth % 7, 7)
                mode = modes[seed % 3]
                files.append(make_png("c%dd%d%s.png" % (colour, depth, "i" if interlace else ""), width, height,
                                      colour, depth, interlace, mode, False, seed))
                seed += 1
    for colour, depth in ((0, 2), (0, 16), (2, 8), (2, 16), (3, 4), (3, 8)):
        for interlace in (0, 1):
            files.append(make_png("c%dd%dt%s.png" % (colour, depth, "i" if interlace else ""), 9, 5,
                                  colour, depth, interlace, modes[seed % 3], True, seed))
            seed += 1
    files.append(make_png("tiny1x1.png", 1, 1, 6, 8, 0, "dynamic", False, 99))
    files.append(make_png("tall1x9i.png", 1, 9, 0, 1, 1, "fixed", False, 98))
    files.append(make_png("wide40x3.png", 40, 3, 2, 8, 0, "dynamic", False, 97))
    for fmt in ("bmp", "tga"):
        for bits in (8, 24, 32):
            for top_down in (False, True):
                files.append(make_raw("%s%d%s.%s" % (fmt[0], bits, "down" if top_down else "up", fmt), fmt,
                                      5, 3, bits, top_down, bits + top_down))
    files.append(make_raw("b32v5fields.bmp", "bmp", 5, 3, 32, False, 40, header=124,
                          masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)))
    files.append(make_raw("b24core.bmp", "bmp", 5, 3, 24, False, 41, header=12))
    files.append(make_raw("b8greyramp.bmp", "bmp", 5, 3, 8, True, 42, grey_palette=True))
    files.append(make_raw("t24idmap.tga", "tga", 5, 3, 24, False, 43, image_id=b"pevrel", colour_map=4))
    files.append(make_raw("t32rtl.tga", "tga", 5, 3, 32, True, 44, right_to_left=True))
    return files


class Bits:
    """Deflate bits, least significant first."""

    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> i) & 1 for i in range(count)]

    def code(self, value, count):  # Huffman codes go most significant bit first
        self.bits += [(value >> (count - 1 - i)) & 1 for i in range(count)]

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def data(self):
        self.align()
        return bytes(sum(b << i for i, b in enumerate(self.bits[k:k + 8])) for k in range(0, len(self.bits), 8))


def fixed_literal(bits, value):
    if value < 144:
        bits.code(0x30 + value, 8)
    elif value < 256:
        bits.code(0x190 + value - 144, 9)
    elif value < 280:
        bits.code(value - 256, 7)
    else:
        bits.code(0xC0 + value - 280, 8)


CLEN_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
# A complete code-length code: symbols 0 to 12 in four bits (codes 0 to 12),
# 13 to 18 in five (codes 26 to 31).
CLEN_LENGTHS = [4] * 13 + [5] * 6


def clen(bits, symbol):
    """Code-length symbol `symbol` in the code of CLEN_LENGTHS."""
    if symbol < 13:
        bits.code(symbol, 4)
    else:
        bits.code(26 + symbol - 13, 5)


def dynamic_header(bits, clen_lengths=None, literals=257):
    """BTYPE 2, HLIT for `literals`, HDIST 1, all 19 code-length code lengths (CLEN_LENGTHS unless given, by symbol)."""
    bits.put(2, 2)
    bits.put(literals - 257, 5)
    bits.put(0, 5)
    bits.put(15, 4)
    for symbol in CLEN_ORDER:
        bits.put((clen_lengths or CLEN_LENGTHS)[symbol], 3)


def zlib_of(body):
    return b"\x78\x9c" + body


def broken_streams():
    """Zlib streams that break inside the inflater, by error number."""
    out = {}
    # Stored and block-header errors.
    out[52] = b"\x78\x9c"
    b = Bits(); b.put(1, 1); b.put(3, 2); out[20] = zlib_of(b.data())
    b = Bits(); b.put(1, 1); b.put(0, 2); b.align(); out[21] = zlib_of(b.data() + b"\x05\x00\x00\x00" + b"\x00" * 5)
    b = Bits(); b.put(1, 1); b.put(0, 2); b.align(); out[23] = zlib_of(b.data() + b"\x64\x00\x9b\xff" + b"\x00" * 5)
    b = Bits(); b.put(1, 1); b.put(2, 2); out[49] = zlib_of(b.data())
    # Code-length sequences: 258 lengths in all.
    b = Bits(); b.put(1, 1); dynamic_header(b)
    clen(b, 18); b.put(127, 7); clen(b, 18); b.put(127, 7)
    out[15] = zlib_of(b.data() + b"\x00" * 4)
    b = Bits(); b.put(1, 1); dynamic_header(b)
    clen(b, 18); b.put(127, 7); clen(b, 18); b.put(106, 7); clen(b, 17); b.put(7, 3)
    out[14] = zlib_of(b.data() + b"\x00" * 4)
    b = Bits(); b.put(1, 1); dynamic_header(b)
    clen(b, 18); b.put(127, 7); clen(b, 18); b.put(106, 7); clen(b, 8); clen(b, 16); b.put(3, 2)
    out[13] = zlib_of(b.data() + b"\x00" * 4)
    b = Bits(); b.put(1, 1); dynamic_header(b)
    clen(b, 18); b.put(127, 7); clen(b, 18); b.put(109, 7)
    out[64] = zlib_of(b.data() + b"\x00" * 4)
    b = Bits(); b.put(1, 1); dynamic_header(b, [1] * 19)
    out[55] = zlib_of(b.data() + b"\x00" * 4)
    # Code lengths that leave codes unused, and 287 literal/length codes.
    b = Bits(); b.put(1, 1); dynamic_header(b, [5] * 19)
    out[95] = zlib_of(b.data() + b"\x00" * 4)
    b = Bits(); b.put(1, 1); dynamic_header(b, literals=287)
    out[96] = zlib_of(b.data() + b"\x00" * 4)
    # A repeat code as the last bits of the data.
    b = Bits(); b.put(1, 1); dynamic_header(b)
    clen(b, 0); clen(b, 13); clen(b, 17)
    assert len(b.bits) % 8 == 0
    out[50] = zlib_of(b.data())
    # Only symbol 256 has a code ("0"), so "1..." is outside the tree.
    b = Bits(); b.put(1, 1); dynamic_header(b)
    clen(b, 18); b.put(127, 7); clen(b, 18); b.put(107, 7); clen(b, 1); clen(b, 0); b.put(1, 1)
    out[11] = zlib_of(b.data() + b"\xff" * 4)
    # Fixed blocks.
    b = Bits(); b.put(1, 1); b.put(1, 2); b.put(0b10101, 5)
    out[10] = zlib_of(b.data())
    b = Bits(); b.put(1, 1); b.put(1, 2)
    for _ in range(6):
        fixed_literal(b, 200)
    fixed_literal(b, 257)
    assert len(b.bits) % 8 == 0
    out[51] = zlib_of(b.data())
    b = Bits(); b.put(1, 1); b.put(1, 2); fixed_literal(b, 65); fixed_literal(b, 257); b.code(30, 5)
    out[18] = zlib_of(b.data() + b"\x00" * 4)
    b = Bits(); b.put(1, 1); b.put(1, 2); fixed_literal(b, 257); b.code(0, 5)
    out[93] = zlib_of(b.data() + b"\x00" * 4)
    # Zlib header.
    out[53] = b"\x78"
    out[24] = b"\x78\x00\x00\x00"
    out[25] = b"\x88\x1c\x00\x00"  # window above 32 KB (CINFO 8)
    out[26] = b"\x78\xbb\x00\x00"  # preset dictionary flag
    return out


def broken_files():
    files = {}
    rgba = ihdr(1, 1, 8, 6)
    pixel = zlib.compress(b"\x00\x01\x02\x03\x04")
    good_tail = [chunk(b"IDAT", pixel), chunk(b"IEND", b"")]
    files[48] = b""
    files[27] = SIGNATURE + rgba[:20]
    files[28] = b"\x89PNG\r\n\x1a\x0b" + rgba + b"".join(good_tail)
    files[29] = SIGNATURE + rgba[:4] + b"IHDX" + rgba[8:] + b"".join(good_tail)
    for number, header in ((31, ihdr(1, 1, 8, 5)), (37, ihdr(1, 1, 4, 2)), (32, ihdr(1, 1, 8, 6, compression=1)),
                           (33, ihdr(1, 1, 8, 6, filt=1)), (34, ihdr(1, 1, 8, 6, interlace=2)),
                           (92, ihdr(0, 1, 8, 6))):
        files[number] = png([header] + good_tail)
    files[30] = png([rgba, chunk(b"IDAT", pixel)])
    files[63] = png([rgba, b"\x80\x00\x00\x01IDAT\x00\x00\x00\x00\x00"])
    # The length fits the data but the chunk's last bytes and CRC do not.
    files[35] = png([rgba, chunk(b"IDAT", pixel)[:-2]])
    palette = ihdr(1, 1, 8, 3)
    files[38] = png([palette, chunk(b"PLTE", bytes(3 * 257))] + good_tail)
    files[39] = png([palette, chunk(b"PLTE", bytes(6)), chunk(b"tRNS", bytes(3))] + good_tail)
    files[40] = png([ihdr(1, 1, 8, 0), chunk(b"tRNS", bytes(4))] + good_tail)
    files[41] = png([ihdr(1, 1, 8, 2), chunk(b"tRNS", bytes(4))] + good_tail)
    files[42] = png([rgba, chunk(b"tRNS", bytes(1))] + good_tail)
    files[69] = png([rgba, chunk(b"ABCD", b"")] + good_tail)
    files[36] = png([rgba, chunk(b"IDAT", zlib.compress(b"\x05\x00\x00\x00\x00")), chunk(b"IEND", b"")])
    files[91] = png([ihdr(4, 4, 8, 6), chunk(b"IDAT", pixel), chunk(b"IEND", b"")])
    files[46] = png([palette, chunk(b"PLTE", bytes(6)), chunk(b"IDAT", zlib.compress(b"\x00\x05")),
                     chunk(b"IEND", b"")])
    files[47] = png([ihdr(1, 1, 2, 3), chunk(b"PLTE", bytes(3)), chunk(b"IDAT", zlib.compress(b"\x00\xc0")),
                     chunk(b"IEND", b"")])
    # Big enough that the inflater is not stopped by a full image first.
    roomy = ihdr(16, 16, 8, 6)
    for number, stream in broken_streams().items():
        files[number] = png([roomy, chunk(b"IDAT", stream), chunk(b"IEND", b"")])
    return files


def image_data(png_bytes):
    """The IDAT chunks' data of a PNG, joined."""
    data, p = b"", 8
    while p + 8 <= len(png_bytes):
        length = struct.unpack(">I", png_bytes[p:p + 4])[0]
        if png_bytes[p + 4:p + 8] == b"IDAT":
            data += png_bytes[p + 8:p + 8 + length]
        p += 12 + length
    return data


def blocks_stream():
    """Text-like bytes in many small blocks (a sync flush every 300 bytes), longer than the inflater's input buffer."""
    rng = Lcg(5)
    words = [bytes(97 + rng.next(26) for _ in range(1 + rng.next(8))) for _ in range(40)]
    text = b" ".join(words[rng.next(40)] for _ in range(4000))
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 9)
    out = b""
    for at in range(0, len(text), 300):
        out += c.compress(text[at:at + 300]) + c.flush(zlib.Z_SYNC_FLUSH)
    return out + c.flush()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "..", ".."))
    images = os.path.join(root, "tests", "render", "images")
    corpus = os.path.join(root, "fuzz", "corpus", "image_decode")
    streams = os.path.join(root, "fuzz", "corpus", "inflate")
    lines = []
    for name, data, width, height, words in good_files():
        write(os.path.join(images, "good", name), data)
        write(os.path.join(corpus, "good_" + name), data)
        if name.endswith(".png"):
            write(os.path.join(streams, "good_%s.zlib" % name[:-4]), image_data(data))
        # PNGs flag alpha when a pixel has some; BMP and TGA when they have 32 bits.
        alpha = int(any(w >> 24 != 255 for w in words)) if name.endswith(".png") else int("32" in name)
        lines.append("%s %d %d %d %s" % (name, width, height, alpha, " ".join("%08x" % w for w in words)))
    write(os.path.join(images, "good", "expected.txt"), ("\n".join(lines) + "\n").encode())
    for number, data in sorted(broken_files().items()):
        write(os.path.join(images, "broken", "%d.png" % number), data)
        if data:
            write(os.path.join(corpus, "broken_%d.png" % number), data)
    for name, data in refused_raw_files():
        write(os.path.join(corpus, name), data)
    for number, stream in sorted(broken_streams().items()):
        write(os.path.join(streams, "broken_%d.zlib" % number), stream)
    write(os.path.join(streams, "blocks.zlib"), blocks_stream())


if __name__ == "__main__":
    main()
