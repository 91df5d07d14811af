// Uncompressed Windows bitmaps (40-byte information header) for 8-bit and 24-bit rasters.
//
// In memory an image is a row-pointer matrix of unsigned char (see NRUTIL.h), row 0 the
// top row; in the file rows are stored bottom row first (a negative height is read as a
// file stored top row first), each padded with zero bytes to a multiple of 4.
// The module knows nothing of the program: it works on its arguments only.
#ifndef IMAGE_H
#define IMAGE_H

#include <cstdint>

// One palette entry, in file order.
struct Color32 {
    unsigned char B;
    unsigned char G;
    unsigned char R;
    unsigned char O;  // fourth byte, 0 in the grey ramp
};

// File header and information header: 54 bytes in the file, little-endian. Converted field
// by field through a byte buffer, never by copying the struct, so neither the struct's
// layout nor the host's byte order matters.
struct BMP_Header {
    uint16_t BfType;
    uint32_t BfSize;
    uint16_t Res1;
    uint16_t Res2;
    uint32_t BfOffBits;
    uint32_t BiSize;
    uint32_t BiWidth;
    uint32_t BiHeight;
    uint16_t BiPlanes;
    uint16_t BiBitCount;
    uint32_t BiCompression;
    uint32_t BiSizeImage;
    uint32_t BiXPelsPerMeter;
    uint32_t BiYPelsPerMeter;
    uint32_t BiClrUsed;
    uint32_t BiClrImportant;
};

constexpr int kBmpHeaderSize = 54;

// Packs the header into / unpacks it from the 54 bytes at BuffHeader.
void PackHeader(const BMP_Header& h, unsigned char* BuffHeader);
void UnpackHeader(const unsigned char* BuffHeader, BMP_Header& h);

// Where the pieces of a BMP file lie, for reading or writing it a row at a time.
struct BmpLayout {
    int NbCol = 0;
    int NbLig = 0;
    int Type = 0;            // 0 grey ramp, 1 other palette (8 bits); 2 true colour (24 bits)
    int taille = 1;          // bytes per pixel
    int64_t TBuff = 0;       // stored row length, padded to a multiple of 4
    uint32_t BfOffBits = 0;  // where the rows start
    bool top_down = false;   // rows stored top row first (negative height)
    // Offset in the file of raster row i (row 0 the top).
    int64_t row_offset(int i) const {
        return static_cast<int64_t>(BfOffBits) + (top_down ? i : static_cast<int64_t>(NbLig) - 1 - i) * TBuff;
    }
};

// The header and layout of an image of NbCol x NbLig to be written (bottom row first) with
// Type 0, 1 or 2; false when the sizes do not fit the header's 32-bit fields.
bool BmpWriteLayout(int NbCol, int NbLig, int Type, BMP_Header& h, BmpLayout& layout);

// The 1024 palette bytes of ColorMAP (null: the grey ramp).
void PackPalette(const Color32* ColorMAP, unsigned char* out);

// The layout of a file from its 54 header bytes and its length in bytes; false when it is not
// an uncompressed 8-bit BMP with 256 palette entries or a 24-bit BMP, or when the file is
// shorter than its header says. Type is 0 or 2 here: the palette decides between 0 and 1.
bool BmpReadLayout(const unsigned char* BuffHeader, int64_t file_len, BmpLayout& layout);

// Writes Buff (NbLig rows of NbCol x bytes-per-pixel bytes) to the file Nom.
// Type 0 or 1: 8 bits per pixel with ColorMAP (256 entries; null gives the grey ramp);
// Type 2: 24 bits per pixel, no palette. Any other Type is refused.
// Returns 0 when the whole file was written and closed, -1 otherwise.
int SauveBMP(const char* Nom, unsigned char** Buff, int NbCol, int NbLig, int Type,
             const Color32* ColorMAP);

// Reads the file Name. Gives the image (owned by the caller; release it with
// frucmatrice(image, NbLig)) and sets NbCol, NbLig and Type (0 = 8 bits with the grey
// ramp, 1 = 8 bits with another palette, 2 = 24 bits). When ColorMAP is not null on entry
// it is replaced by a new 256-entry palette owned by the caller (delete[]). Gives null
// when the file cannot be opened or is not an uncompressed 8-bit BMP with 256 palette
// entries or 24-bit BMP, or when the file is shorter than its header says.
unsigned char** ChargeBMP(const char* Name, int& NbCol, int& NbLig, int& Type,
                          Color32*& ColorMAP);

#endif
