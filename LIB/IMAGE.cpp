// BMP reader and writer; see IMAGE.h.
#include "IMAGE.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "NRUTIL.h"

namespace {

// Low byte first, whatever the host's byte order: 0x4D42 is stored as 42 4D, the letters BM that
// open a BMP file.
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>((v >> (8 * k)) & 0xFF);
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
    // Each byte is widened before its shift: an unsigned char promotes to signed int, where a byte
    // of 0x80 or more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Padded row length: columns x bytes per pixel rounded up to a multiple of 4.
int64_t padded_row(int64_t cols, int bytes_per_pixel) { return (cols * bytes_per_pixel + 3) / 4 * 4; }

}  // namespace

// The offsets are the running sum of the field widths with no gaps, so BfSize sits unaligned at 2.
// UnpackHeader uses the same table; change both together.
void PackHeader(const BMP_Header& h, unsigned char* b) {
    put16(b + 0, h.BfType);
    put32(b + 2, h.BfSize);
    put16(b + 6, h.Res1);
    put16(b + 8, h.Res2);
    put32(b + 10, h.BfOffBits);
    put32(b + 14, h.BiSize);
    put32(b + 18, h.BiWidth);
    put32(b + 22, h.BiHeight);
    put16(b + 26, h.BiPlanes);
    put16(b + 28, h.BiBitCount);
    put32(b + 30, h.BiCompression);
    put32(b + 34, h.BiSizeImage);
    put32(b + 38, h.BiXPelsPerMeter);
    put32(b + 42, h.BiYPelsPerMeter);
    put32(b + 46, h.BiClrUsed);
    put32(b + 50, h.BiClrImportant);
}

void UnpackHeader(const unsigned char* b, BMP_Header& h) {
    h.BfType = get16(b + 0);
    h.BfSize = get32(b + 2);
    h.Res1 = get16(b + 6);
    h.Res2 = get16(b + 8);
    h.BfOffBits = get32(b + 10);
    h.BiSize = get32(b + 14);
    h.BiWidth = get32(b + 18);
    h.BiHeight = get32(b + 22);
    h.BiPlanes = get16(b + 26);
    h.BiBitCount = get16(b + 28);
    h.BiCompression = get32(b + 30);
    h.BiSizeImage = get32(b + 34);
    h.BiXPelsPerMeter = get32(b + 38);
    h.BiYPelsPerMeter = get32(b + 42);
    h.BiClrUsed = get32(b + 46);
    h.BiClrImportant = get32(b + 50);
}

// h and layout are assigned only after the checks, so a refusal leaves them untouched. Example: 5
// x 3 pixels of Type 2 give 15 data bytes a row, TBuff 16, BiSizeImage 48 and BfSize 102.
bool BmpWriteLayout(int NbCol, int NbLig, int Type, BMP_Header& h, BmpLayout& layout) {
    if (Type < 0 || Type > 2 || NbCol < 0 || NbLig < 0) return false;
    const int taille = (Type == 2) ? 3 : 1;
    const int64_t TBuff = padded_row(NbCol, taille);
    const int64_t size_image = TBuff * NbLig;
    // 1078 is the 54 header bytes plus 256 palette entries of 4 bytes; 24-bit rows follow the
    // header directly.
    const uint32_t off_bits = (Type == 2) ? 54u : 1078u;
    if (size_image + off_bits > 0xFFFFFFFFll) return false;  // does not fit the 32-bit fields
    // Clearing everything first leaves BiCompression at 0, which BmpReadLayout requires, and
    // BiClrUsed at 0, which in the BMP format means the full palette for the bit depth.
    h = BMP_Header{};
    h.BfType = 0x4D42;
    h.BfOffBits = off_bits;
    h.BiSizeImage = static_cast<uint32_t>(size_image);
    h.BfSize = h.BfOffBits + h.BiSizeImage;
    h.BiXPelsPerMeter = 10000;
    h.BiYPelsPerMeter = 10000;
    h.BiSize = 40;
    h.BiWidth = static_cast<uint32_t>(NbCol);
    h.BiHeight = static_cast<uint32_t>(NbLig);
    h.BiPlanes = 1;
    h.BiBitCount = static_cast<uint16_t>(taille * 8);
    layout = BmpLayout{NbCol, NbLig, Type, taille, TBuff, off_bits, false};
    return true;
}

void PackPalette(const Color32* ColorMAP, unsigned char* out) {
    for (int i = 0; i < 256; ++i) {
        const auto g = static_cast<unsigned char>(i);
        const Color32 c = ColorMAP != nullptr ? ColorMAP[i] : Color32{g, g, g, 0};
        out[4 * i] = c.B;
        out[4 * i + 1] = c.G;
        out[4 * i + 2] = c.R;
        out[4 * i + 3] = c.O;
    }
}

bool BmpReadLayout(const unsigned char* BuffHeader, int64_t file_len, BmpLayout& layout) {
    BMP_Header h{};
    UnpackHeader(BuffHeader, h);
    if (h.BfType != 0x4D42) return false;
    BmpLayout l;
    // Depth and offset must agree exactly, so an 8-bit file with a shorter palette or a longer
    // information header is refused. ChargeBMP relies on this to read palette and rows without
    // seeking again.
    if (h.BiBitCount == 8 && h.BfOffBits == 1078) {
        l.taille = 1;
        l.Type = 0;
    } else if (h.BiBitCount == 24 && h.BfOffBits == 54) {
        l.taille = 3;
        l.Type = 2;
    } else {
        return false;
    }
    // Compressed data (RLE, bit fields) would be misread as rows: refuse every kind of it.
    if (h.BiCompression != 0) return false;
    // The fields are unpacked unsigned; the cast brings back the sign, so a stored height of
    // 0xFFFFFFFD becomes -3: three lines, top row first.
    const auto width = static_cast<int32_t>(h.BiWidth);
    const auto height = static_cast<int32_t>(h.BiHeight);
    // INT32_MIN is refused because its 2^31 lines would not fit the int NbLig. A positive width
    // also keeps TBuff at 4 or more, so the division below never divides by zero.
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    l.top_down = height < 0;
    const int64_t lines = l.top_down ? -static_cast<int64_t>(height) : height;
    l.TBuff = padded_row(width, l.taille);
    l.BfOffBits = h.BfOffBits;
    // A header may claim more than the file holds. Divided, not multiplied: 2^31 lines of
    // 6 GB rows overflow 64 bits.
    const int64_t room = file_len - static_cast<int64_t>(h.BfOffBits);
    // With 8-byte rows and 20 bytes of room the quotient is 2, so 3 lines are refused; surplus
    // bytes after the rows are accepted. A negative file_len covers a failed ftell.
    if (file_len < 0 || room < 0 || lines > room / l.TBuff) return false;
    // ChargeBMP passes this product to ucmatrice as an int: 715827883 columns of 3 bytes would
    // already exceed it by 2.
    if (static_cast<int64_t>(width) * l.taille > INT32_MAX) return false;
    l.NbCol = width;
    l.NbLig = static_cast<int>(lines);
    layout = l;
    return true;
}

int SauveBMP(const char* Nom, unsigned char** Buff, int NbCol, int NbLig, int Type,
             const Color32* ColorMAP) {
    BMP_Header h{};
    BmpLayout layout;
    // Checked before fopen, since mode "wb" would empty an existing file even for an image that is
    // then refused.
    if (!BmpWriteLayout(NbCol, NbLig, Type, h, layout)) return -1;
    std::FILE* f = std::fopen(Nom, "wb");
    if (f == nullptr) return -1;
    unsigned char BuffHeader[kBmpHeaderSize];
    PackHeader(h, BuffHeader);
    bool ok = std::fwrite(BuffHeader, 1, kBmpHeaderSize, f) == kBmpHeaderSize;
    if (ok && layout.taille == 1) {
        unsigned char pal[1024];
        PackPalette(ColorMAP, pal);
        ok = std::fwrite(pal, 1, sizeof pal, f) == sizeof pal;
    }
    // Rows are written too, and checked: a full disk must not pass for a written image.
    std::vector<unsigned char> BuffTmp(static_cast<std::size_t>(layout.TBuff), 0);
    // Only the pixel bytes are copied for each row, so the padding at the end of BuffTmp keeps its
    // initial zeros.
    const std::size_t data = static_cast<std::size_t>(NbCol) * static_cast<std::size_t>(layout.taille);
    for (int i = NbLig - 1; ok && i >= 0; --i) {
        if (data > 0) std::memcpy(BuffTmp.data(), Buff[i], data);
        ok = std::fwrite(BuffTmp.data(), 1, BuffTmp.size(), f) == BuffTmp.size();
    }
    // fclose flushes what stdio still buffers, so a write error may show up only here. It runs
    // after a failed write too, to release the file.
    if (std::fclose(f) != 0) ok = false;
    return ok ? 0 : -1;
}

unsigned char** ChargeBMP(const char* Name, int& NbCol, int& NbLig, int& Type, Color32*& ColorMAP) {
    // The incoming pointer serves only as a flag; it is later overwritten, not freed, so the
    // caller must keep its own copy of anything it owns.
    const bool want_palette = ColorMAP != nullptr;
    std::FILE* f = std::fopen(Name, "rb");
    if (f == nullptr) return nullptr;
    auto fail = [&]() -> unsigned char** {
        std::fclose(f);
        return nullptr;
    };
    unsigned char BuffHeader[kBmpHeaderSize];
    if (std::fread(BuffHeader, 1, kBmpHeaderSize, f) != kBmpHeaderSize) return fail();
    if (std::fseek(f, 0, SEEK_END) != 0) return fail();
    const long file_len = std::ftell(f);
    BmpLayout l;
    if (!BmpReadLayout(BuffHeader, file_len, l)) return fail();
    // Measuring the length moved the position to the end. From byte 54 on, palette and rows follow
    // each other and are read in sequence.
    if (std::fseek(f, kBmpHeaderSize, SEEK_SET) != 0) return fail();
    Type = l.Type;

    Color32 pal[256];
    if (l.taille == 1) {
        unsigned char raw[1024];
        if (std::fread(raw, 1, sizeof raw, f) != sizeof raw) return fail();
        for (int i = 0; i < 256; ++i) pal[i] = Color32{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]};
        for (int i = 0; i < 256; ++i) {
            // The grey ramp needs B, G and R of entry i all equal to i; one differing entry makes
            // the file Type 1. The fourth byte is not compared.
            if (pal[i].R != i || pal[i].G != i || pal[i].B != i) {
                Type = 1;
                break;
            }
        }
    } else {
        std::memset(pal, 0, sizeof pal);
    }

    unsigned char** image = ucmatrice(l.NbCol * l.taille, l.NbLig);
    if (image == nullptr) return fail();
    std::vector<unsigned char> BuffTmp(static_cast<std::size_t>(l.TBuff), 0);
    const std::size_t data = static_cast<std::size_t>(l.NbCol) * static_cast<std::size_t>(l.taille);
    for (int k = 0; k < l.NbLig; ++k) {
        // Maps the k-th stored line to its raster row: with 3 lines stored bottom first, k = 0
        // fills row 2 and k = 2 fills row 0.
        const int i = l.top_down ? k : l.NbLig - 1 - k;
        if (std::fread(BuffTmp.data(), 1, BuffTmp.size(), f) != BuffTmp.size()) {
            frucmatrice(image, l.NbLig);
            return fail();
        }
        std::memcpy(image[i], BuffTmp.data(), data);
    }
    std::fclose(f);
    // The sizes and the palette reach the caller only once every row has been read; Type is set
    // earlier and may have changed even when null is returned.
    NbCol = l.NbCol;
    NbLig = l.NbLig;
    if (want_palette) {
        ColorMAP = new Color32[256];
        std::memcpy(ColorMAP, pal, sizeof pal);
    }
    return image;
}
