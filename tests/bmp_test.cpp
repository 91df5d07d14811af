// The BMP module byte by byte: header layout, padding, row order, palettes and what the
// reader refuses. Fixtures are built here, byte by byte, not with the module under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LIB/IMAGE.h"
#include "LIB/NRUTIL.h"
#include "bmp_lines.h"
#include "raster.h"

#include "support/runs.h"
#include "support/temp_root.h"

using testing_support::TempRoot;

namespace {

// Each byte goes through unsigned char so that values from 0x80 up are not sign-extended, and is
// widened before its shift. The bytes 44 33 22 11 give 0x11223344. The index is not checked: `at`
// + 3 must lie inside the string.
uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t u16(const std::string& b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}
// Overwrites four bytes in place, lowest first, and does not grow the string, so the bytes must
// exist already. 1078 (0x436) is stored as 36 04 00 00.
void put32(std::string& b, std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}
void put16(std::string& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// A row-pointer matrix holding `pixels` (row-major, bytes_per_row a row).
struct Image {
    // Owned by this object and released in the destructor, so an Image is used where it is built
    // and not copied.
    unsigned char** rows = nullptr;
    // Kept because frucmatrice needs the number of rows to free the matrix.
    int lines = 0;
    // `row_bytes` counts bytes, not pixels: a 24-bit line of 5 columns passes 15. `pixels` must
    // hold at least row_bytes × nb_lig values, as the index is not checked.
    Image(int row_bytes, int nb_lig, const std::vector<int>& pixels) : lines(nb_lig) {
        rows = ucmatrice(row_bytes, nb_lig);
        for (int i = 0; i < nb_lig; ++i) {
            for (int j = 0; j < row_bytes; ++j) {
                rows[i][j] = static_cast<unsigned char>(pixels[static_cast<std::size_t>(i) * row_bytes + j]);
            }
        }
    }
    ~Image() { frucmatrice(rows, lines); }
};

// Pixel value of line i, column j in the test images: distinct per pixel, never 0.
int pixel_of(int i, int j) { return (i * 16 + j + 1) & 0xFF; }

// The column index runs over bytes, so in a 24-bit image the three channels of a pixel get
// different values and a swapped channel would show.
std::vector<int> pattern(int row_bytes, int nb_lig) {
    std::vector<int> v;
    for (int i = 0; i < nb_lig; ++i) {
        for (int j = 0; j < row_bytes; ++j) v.push_back(pixel_of(i, j));
    }
    return v;
}

// An 8-bit BMP made by hand: header, 256-entry palette (grey ramp unless changed), rows
// bottom first, padded. `top_down` stores them top first with a negative height.
std::string hand_bmp8(int cols, int lines, bool top_down = false) {
    // Rounds the row up to a multiple of 4 bytes: 5 columns take 8, 8 columns stay 8.
    const int row = (cols + 3) / 4 * 4;
    // 54 bytes are the 14 of the file header and the 40 of the information header. Fields not set
    // below, such as compression, stay zero.
    std::string b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    // The pixels start at 1078 = 54 + 256 × 4, after the palette. For 5 × 3 the whole file is 1078
    // + 8 × 3 = 1102 bytes.
    put32(b, 2, static_cast<uint32_t>(1078 + row * lines));
    put32(b, 10, 1078);
    put32(b, 14, 40);
    put32(b, 18, static_cast<uint32_t>(cols));
    // A negative height is stored as its 32-bit two's complement: -4 becomes 0xFFFFFFFC.
    put32(b, 22, static_cast<uint32_t>(top_down ? -lines : lines));
    put16(b, 26, 1);
    put16(b, 28, 8);
    put32(b, 34, static_cast<uint32_t>(row * lines));
    for (int k = 0; k < 256; ++k) {
        b.push_back(static_cast<char>(k));
        b.push_back(static_cast<char>(k));
        b.push_back(static_cast<char>(k));
        b.push_back('\0');
    }
    for (int s = 0; s < lines; ++s) {
        const int i = top_down ? s : lines - 1 - s;
        for (int j = 0; j < row; ++j) b.push_back(j < cols ? static_cast<char>(pixel_of(i, j)) : '\0');
    }
    return b;
}

// What one call of ChargeBMP gave, freed when it goes out of scope: the rows by frucmatrice, the
// palette by delete[]. The -1 values match no expected result, so a field the reader left unset
// makes a test fail.
struct Loaded {
    unsigned char** rows = nullptr;
    int cols = -1;
    int lines = -1;
    int type = -1;
    Color32* palette = nullptr;
    ~Loaded() {
        if (rows != nullptr) frucmatrice(rows, lines);
        delete[] palette;
    }
};

// The palette argument works both ways: a non-null pointer on entry asks for the palette, and on
// success the reader replaces it with an array of its own. `marker` only lends its address for
// that request.
void load(const std::string& path, Loaded& l, bool want_palette) {
    Color32 marker{};
    l.palette = want_palette ? &marker : nullptr;
    l.rows = ChargeBMP(path.c_str(), l.cols, l.lines, l.type, l.palette);
    // Without this reset, ~Loaded would call delete[] on a local variable whenever the reader
    // fails.
    if (l.palette == &marker) l.palette = nullptr;  // not handed over (failure)
}

}  // namespace

// Nearly every byte of the header has its own value, so a field written at a wrong offset or in
// the wrong byte order cannot match by chance.
TEST(BmpHeader, PackPutsEveryFieldAtItsOffsetLittleEndian) {
    BMP_Header h{};
    // Low byte first this is 0x42, 0x4D, the letters B and M.
    h.BfType = 0x4D42;
    h.BfSize = 0x11223344;
    h.Res1 = 0x0102;
    h.Res2 = 0x0304;
    h.BfOffBits = 0x05060708;
    h.BiSize = 0x090A0B0C;
    h.BiWidth = 0x0D0E0F10;
    // This is -3 as a signed number, the form a top-down file uses; it must pass through
    // unchanged.
    h.BiHeight = 0xFFFFFFFD;
    h.BiPlanes = 0x1112;
    h.BiBitCount = 0x1314;
    h.BiCompression = 0x15161718;
    h.BiSizeImage = 0x191A1B1C;
    h.BiXPelsPerMeter = 0x1D1E1F20;
    h.BiYPelsPerMeter = 0x21222324;
    h.BiClrUsed = 0x25262728;
    h.BiClrImportant = 0x292A2B2C;
    unsigned char buf[kBmpHeaderSize];
    // Filled with a value other than zero, so that a byte PackHeader does not write is seen.
    std::memset(buf, 0xEE, sizeof buf);
    PackHeader(h, buf);
    const std::string b(reinterpret_cast<const char*>(buf), sizeof buf);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(u32(b, 2), h.BfSize);
    EXPECT_EQ(u16(b, 6), h.Res1);
    EXPECT_EQ(u16(b, 8), h.Res2);
    EXPECT_EQ(u32(b, 10), h.BfOffBits);
    EXPECT_EQ(u32(b, 14), h.BiSize);
    EXPECT_EQ(u32(b, 18), h.BiWidth);
    EXPECT_EQ(u32(b, 22), h.BiHeight);
    EXPECT_EQ(u16(b, 26), h.BiPlanes);
    EXPECT_EQ(u16(b, 28), h.BiBitCount);
    EXPECT_EQ(u32(b, 30), h.BiCompression);
    EXPECT_EQ(u32(b, 34), h.BiSizeImage);
    EXPECT_EQ(u32(b, 38), h.BiXPelsPerMeter);
    EXPECT_EQ(u32(b, 42), h.BiYPelsPerMeter);
    EXPECT_EQ(u32(b, 46), h.BiClrUsed);
    EXPECT_EQ(u32(b, 50), h.BiClrImportant);
    EXPECT_EQ(b[2], '\x44');  // low byte first

    // `back` starts at zero and each field packed above is non-zero, so a field that UnpackHeader
    // dropped would change the second packing.
    BMP_Header back{};
    UnpackHeader(buf, back);
    unsigned char again[kBmpHeaderSize];
    PackHeader(back, again);
    EXPECT_EQ(std::memcmp(buf, again, sizeof buf), 0);
}

// Writer geometry: padded rows, offsets and sizes for both depths.
TEST(BmpWriter, LayoutTable) {
    struct Case {
        // `row_len` is the stored row with its padding. `off_bits` is 1078 when a palette is
        // written (types 0 and 1) and 54 for 24-bit (type 2).
        int cols, lines, type, row_len, off_bits;
    };
    const Case cases[] = {
        {5, 3, 0, 8, 1078},   // the 1102-byte example
        {8, 2, 0, 8, 1078},   // already a multiple of 4: no padding
        {1, 1, 1, 4, 1078},
        {5, 2, 2, 16, 54},    // 24-bit: 15 bytes padded to 16
        {4, 3, 2, 12, 54},
        {3, 1, 2, 12, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cols " + std::to_string(c.cols) + " lines " + std::to_string(c.lines) + " type " +
                     std::to_string(c.type));
        TempRoot root;
        const int bpp = c.type == 2 ? 3 : 1;
        Image img(c.cols * bpp, c.lines, pattern(c.cols * bpp, c.lines));
        const std::string path = root.file("x.bmp");
        ASSERT_EQ(SauveBMP(path.c_str(), img.rows, c.cols, c.lines, c.type, nullptr), 0);
        const std::string b = root.read("x.bmp");
        const uint32_t size_image = static_cast<uint32_t>(c.row_len * c.lines);
        // Nothing may follow the last row: the 24-bit case of 5 × 2 gives 54 + 2 × 16 = 86 bytes.
        ASSERT_EQ(b.size(), c.off_bits + size_image);
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(u32(b, 2), b.size());
        EXPECT_EQ(u16(b, 6), 0);
        EXPECT_EQ(u16(b, 8), 0);
        EXPECT_EQ(u32(b, 10), static_cast<uint32_t>(c.off_bits));
        EXPECT_EQ(u32(b, 14), 40u);
        EXPECT_EQ(u32(b, 18), static_cast<uint32_t>(c.cols));
        // The height is positive, which means that the bottom line is stored first.
        EXPECT_EQ(u32(b, 22), static_cast<uint32_t>(c.lines));
        EXPECT_EQ(u16(b, 26), 1);
        EXPECT_EQ(u16(b, 28), bpp * 8);
        EXPECT_EQ(u32(b, 30), 0u);
        EXPECT_EQ(u32(b, 34), size_image);
        EXPECT_EQ(u32(b, 38), 10000u);
        EXPECT_EQ(u32(b, 42), 10000u);
        EXPECT_EQ(u32(b, 46), 0u);
        EXPECT_EQ(u32(b, 50), 0u);
        if (bpp == 1) {
            for (int k = 0; k < 256; ++k) {
                // With no palette given, the writer makes a grey ramp. The string is built from a
                // list of characters because a plain literal would end at its zero byte.
                ASSERT_EQ(b.substr(54 + 4 * k, 4), std::string({char(k), char(k), char(k), '\0'})) << "entry " << k;
            }
        }
        // Stored row s is raster row lines-1-s; bytes behind the data are zero.
        for (int s = 0; s < c.lines; ++s) {
            const int i = c.lines - 1 - s;
            for (int j = 0; j < c.row_len; ++j) {
                const unsigned char got = static_cast<unsigned char>(b[c.off_bits + s * c.row_len + j]);
                // No pixel has the value 0, so a padding byte cannot be taken for image data, nor
                // the reverse.
                const int want = j < c.cols * bpp ? pixel_of(i, j) : 0;
                ASSERT_EQ(got, want) << "stored row " << s << " byte " << j;
            }
        }
    }
}

TEST(BmpWriter, GivenPaletteIsWrittenAndUnknownTypeRefused) {
    TempRoot root;
    Image img(2, 1, {7, 9});
    Color32 pal[256];
    // The four values of an entry differ, which fixes their order in the file. Entry 10 starts
    // with 255 - 10 = 245 and lies at offset 54 + 40 = 94.
    for (int k = 0; k < 256; ++k) pal[k] = Color32{static_cast<unsigned char>(255 - k), 1, 2, 3};
    const std::string path = root.file("p.bmp");
    ASSERT_EQ(SauveBMP(path.c_str(), img.rows, 2, 1, 1, pal), 0);
    const std::string b = root.read("p.bmp");
    EXPECT_EQ(b.substr(54 + 4 * 10, 4), std::string({char(245), '\1', '\2', '\3'}));
    // Types 0, 1 and 2 are written; 3 is refused with -1, the same result as for a path that
    // cannot be opened.
    EXPECT_EQ(SauveBMP(root.file("q.bmp").c_str(), img.rows, 2, 1, 3, nullptr), -1);
    EXPECT_EQ(SauveBMP(root.file("no/such/dir.bmp").c_str(), img.rows, 2, 1, 0, nullptr), -1);
}

TEST(BmpReader, RoundTripBothDepths) {
    struct Case {
        // `type` is what the writer is told, `kind` what the reader must report.
        int cols, lines, type, kind;
    };
    // 40000 columns: sizes are 32-bit, not the classic 16-bit limit.
    const Case cases[] = {{5, 3, 0, 0}, {8, 4, 0, 0}, {1, 1, 0, 0}, {5, 3, 2, 2}, {40000, 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cols " + std::to_string(c.cols) + " type " + std::to_string(c.type));
        TempRoot root;
        const int bpp = c.type == 2 ? 3 : 1;
        Image img(c.cols * bpp, c.lines, pattern(c.cols * bpp, c.lines));
        const std::string path = root.file("r.bmp");
        ASSERT_EQ(SauveBMP(path.c_str(), img.rows, c.cols, c.lines, c.type, nullptr), 0);
        Loaded l;
        load(path, l, true);
        ASSERT_NE(l.rows, nullptr);
        EXPECT_EQ(l.cols, c.cols);
        EXPECT_EQ(l.lines, c.lines);
        EXPECT_EQ(l.type, c.kind);
        ASSERT_NE(l.palette, nullptr);  // handed over for 24-bit too (contents undefined)
        for (int i = 0; i < c.lines; ++i) {
            // Compares the pixel bytes only: 15 for a 24-bit row of 5 columns, without the padding
            // of the stored row.
            ASSERT_EQ(std::memcmp(l.rows[i], img.rows[i], static_cast<std::size_t>(c.cols) * bpp), 0) << "row " << i;
        }
        // Checked for 8-bit alone, since a 24-bit file has no palette to compare with.
        if (c.kind == 0) {
            EXPECT_EQ(l.palette[200].R, 200);
        }
    }
}

// The reader reports 0 when entry k has blue, green and red all equal to k, and 1 as soon as one
// of them differs. The fourth byte does not count.
TEST(BmpReader, PaletteKinds) {
    struct Case {
        const char* what;
        int entry, byte, value, kind;  // byte 0..3 = B, G, R, O
    };
    const Case cases[] = {
        {"grey ramp", 0, 0, 0, 0},
        {"entry 17 red 18", 17, 2, 18, 1},
        {"entry 255 blue 0", 255, 0, 0, 1},
        {"entry 0 green 1", 0, 1, 1, 1},
        {"fourth byte only", 17, 3, 99, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        std::string b = hand_bmp8(5, 3);
        if (c.byte == 3) {
            // Set in all 256 entries, to show that even a fourth byte that is nowhere zero leaves
            // the palette a grey ramp.
            for (int k = 0; k < 256; ++k) b[54 + 4 * k + 3] = static_cast<char>(c.value);
        } else {
            // Entry 17, byte 2 is offset 54 + 68 + 2 = 124.
            b[54 + 4 * c.entry + c.byte] = static_cast<char>(c.value);
        }
        root.write("k.bmp", b);
        Loaded l;
        load(root.file("k.bmp"), l, true);
        ASSERT_NE(l.rows, nullptr);
        EXPECT_EQ(l.type, c.kind);
        EXPECT_EQ(l.rows[2][4], pixel_of(2, 4));  // pixels are taken whatever the palette
        // Steps from the first member to the others, so Color32 must keep its four bytes in the
        // order B, G, R, O. The fourth byte is handed over as stored although it does not affect
        // the type.
        EXPECT_EQ(static_cast<int>((&l.palette[c.entry].B)[c.byte]), c.value);
    }
}

// Both files hold the same image in opposite storage order, so the reader must give equal rows,
// and the line count as positive 4 for both.
TEST(BmpReader, NegativeHeightIsReadTopDown) {
    TempRoot root;
    root.write("td.bmp", hand_bmp8(6, 4, true));
    root.write("bu.bmp", hand_bmp8(6, 4, false));
    Loaded td;
    Loaded bu;
    load(root.file("td.bmp"), td, false);
    load(root.file("bu.bmp"), bu, false);
    ASSERT_NE(td.rows, nullptr);
    ASSERT_NE(bu.rows, nullptr);
    EXPECT_EQ(td.lines, 4);
    EXPECT_EQ(td.cols, 6);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(td.rows[i][j], pixel_of(i, j));
            EXPECT_EQ(bu.rows[i][j], pixel_of(i, j));
        }
    }
}

TEST(BmpReader, RefusedFiles) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::string good = hand_bmp8(5, 3);
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the valid 5 × 3 file, so what is refused is the change
    // made by `change`.
    auto with = [&](const char* what, auto change) {
        std::string b = good;
        change(b);
        cases.push_back({what, b});
    };
    // 16 entries take 64 bytes, so the pixels start at 54 + 64 = 118 and the other 960 palette
    // bytes go. The depth stays 8 bits: the short palette is what must be refused.
    with("16-entry palette", [](std::string& b) {
        put32(b, 10, 118);
        b.erase(54 + 64, 1024 - 64);
        put16(b, 28, 8);
    });
    with("RLE compression", [](std::string& b) { put32(b, 30, 1); });
    with("bit-field compression", [](std::string& b) { put32(b, 30, 3); });
    with("short header", [](std::string& b) { b.resize(53); });
    with("short palette", [](std::string& b) { b.resize(54 + 1000); });
    // The byte removed is padding, as 5 columns fill 8 bytes: the last stored row must be complete
    // with its padding too.
    with("short last row", [](std::string& b) { b.pop_back(); });
    with("not BM", [](std::string& b) { b[1] = 'A'; });
    with("4 bits per pixel", [](std::string& b) { put16(b, 28, 4); });
    with("24-bit with offset 1078", [](std::string& b) { put16(b, 28, 24); });
    // 84 = 124 - 40 bytes are added after the usual header, and the pixel offset moves with them
    // to 1162.
    with("124-byte information header", [](std::string& b) {
        put32(b, 14, 124);
        put32(b, 10, 1078 + 84);
        b.insert(54, std::string(84, '\0'));
    });
    with("108-byte information header", [](std::string& b) {
        put32(b, 14, 108);
        put32(b, 10, 1078 + 68);
        b.insert(54, std::string(68, '\0'));
    });
    with("zero width", [](std::string& b) { put32(b, 18, 0); });
    with("zero height", [](std::string& b) { put32(b, 22, 0); });
    // Would need gigabytes: refused from the file length, before any allocation (under
    // AddressSanitizer an attempt would abort the test).
    with("2^31 columns", [](std::string& b) { put32(b, 18, 0x80000000u); });
    // The largest signed 32-bit value: adding 3 to round the row up no longer fits in an int.
    with("2^31-1 columns", [](std::string& b) { put32(b, 18, 0x7FFFFFFFu); });
    with("2^31-1 lines", [](std::string& b) { put32(b, 22, 0x7FFFFFFFu); });
    // This height has no positive counterpart in 32 bits, so it cannot simply be negated.
    with("-2^31 lines", [](std::string& b) { put32(b, 22, 0x80000000u); });
    // The padded row is 65536 bytes, so the pixels take 4294901760: it fits an unsigned 32-bit
    // number but not a signed one.
    with("65535 x 65535", [](std::string& b) {
        put32(b, 18, 65535);
        put32(b, 22, 65535);
    });
    cases.push_back({"empty file", ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        root.write("bad.bmp", c.bytes);
        Loaded l;
        load(root.file("bad.bmp"), l, false);
        EXPECT_EQ(l.rows, nullptr);
    }
    Loaded missing;
    // The palette is asked for here, so this also covers the failure path where `load` takes its
    // marker back.
    load("/nonexistent/x.bmp", missing, true);
    EXPECT_EQ(missing.rows, nullptr);
}

// The row-by-row writer and reader of the run against the whole-image ones: the same bytes
// both ways, whichever band sizes, both storage orders; and the sizes the format can hold.
TEST(BmpLines, RowByRowFilesAreTheWholeImageFiles) {
    TempRoot root;
    const int cols = 5;
    const int lines = 7;
    ByteRaster image;
    ASSERT_TRUE(image.make(cols, lines));
    std::string bytes;
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < cols; ++j) {
            // The largest value is 6 × 31 + 4 × 7 = 214, so nothing wraps, and the 35 pixels all
            // differ.
            image[i][j] = static_cast<unsigned char>(i * 31 + j * 7);
            // The same image without padding, top line first, which is the form the row-by-row
            // writer takes and the reader returns.
            bytes.push_back(static_cast<char>(image[i][j]));
        }
    }
    ASSERT_EQ(SauveBMP(root.file("whole.bmp").c_str(), image.rows(), cols, lines, 0, nullptr), 0);
    for (const int band : {1, 2, 3, 7}) {
        SCOPED_TRACE(band);
        const auto r = testing_support::run_step("", [&] {
            // Declared before the writer that uses it, so it is destroyed after it.
            platform::Stream f;
            std::unique_ptr<ImageWriter> w = bmp_image_writer(f, testing_support::images(), "c:\\images\\lines.bmp", ImageShape{lines, cols});
            for (int first = 0; first < lines; first += band) {
                // The last band may be shorter: 7 lines in bands of 3 are written as 3, 3 and 1.
                const int n = std::min(band, lines - first);
                w->bytes(reinterpret_cast<const unsigned char*>(bytes.data()) + first * cols, n);
            }
            w->close();
        });
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(root.read("lines.bmp"), root.read("whole.bmp"));
    }
    // Read back by bands, bottom-up and top-down files alike.
    std::string top_down = root.read("whole.bmp");
    BMP_Header h{};
    UnpackHeader(reinterpret_cast<const unsigned char*>(top_down.data()), h);
    // Turns the file into a top-down one: the height becomes -7 here, and the stored rows are
    // reversed below to match.
    h.BiHeight = static_cast<uint32_t>(-lines);
    PackHeader(h, reinterpret_cast<unsigned char*>(&top_down[0]));
    const std::size_t row = 8;
    // A copy of the pixel rows, because the loop writes over the originals while it still needs
    // them.
    std::string rows = top_down.substr(1078);
    for (int i = 0; i < lines; ++i) top_down.replace(1078 + i * row, row, rows.substr((lines - 1 - i) * row, row));
    root.write("top.bmp", top_down);
    for (const char* name : {"c:\\images\\whole.bmp", "c:\\images\\top.bmp"}) {
        SCOPED_TRACE(name);
        const auto r = testing_support::run_step("", [&] {
            platform::Stream f;
            ASSERT_TRUE(f.open_read(testing_support::images(), name, "rb"));
            BmpLayout layout;
            ASSERT_TRUE(read_bmp_layout(f, layout));
            BmpLines in(f, layout);
            std::string got(bytes.size(), '\0');
            // Called before the first read; the reads then go on from line to line, top line first
            // whatever the storage order.
            in.restart();
            in.read(3, reinterpret_cast<unsigned char*>(&got[0]));
            // Continues after the 3 lines already read, at byte 15 of the result, as the rows come
            // without padding.
            in.read(4, reinterpret_cast<unsigned char*>(&got[3 * cols]));
            EXPECT_EQ(got, bytes);
        });
        ASSERT_EQ(r.status, 0) << r.out;
    }
}

// 65533 columns pad to 65536, so 65536 lines already need 2^32 bytes. With 4 columns, 1073741554
// lines give a file of 4294967294 bytes, which fits; one line more gives 4294967298, which does
// not.
TEST(BmpLines, SizesTheFormatCanHold) {
    struct Case {
        int cols, lines;
        bool holds;
    };
    // The file size 1078 + lines x padded row must fit 32 bits.
    const Case cases[] = {{1, 1, true},          {65536, 65535, true}, {65536, 65536, false},
                          {65533, 65536, false}, {2147483647, 1, true}, {2147483647, 2, false},
                          {4, 1073741554, true}, {4, 1073741555, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.lines));
        EXPECT_EQ(bmp_can_hold(c.cols, c.lines), c.holds);
    }
}
