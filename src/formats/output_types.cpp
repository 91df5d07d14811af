// The table of output types; see output_types.h.
#include "output_types.h"

#include "LIB/IMAGE.h"
#include "bmp_lines.h"
#include "failure.h"
#include "grid.h"
#include "raw_raster.h"

namespace {

using platform::FileNames;

std::unique_ptr<ImageWriter> raw_writer(platform::Stream& f, const FileNames&, const std::string&, const ImageShape& shape) {
    return raw_image_writer(f, shape);
}
std::unique_ptr<ImageWriter> bmp_writer(platform::Stream& f, const FileNames& names, const std::string& name,
                                        const ImageShape& shape) {
    return bmp_image_writer(f, names, name, shape);
}
std::unique_ptr<ImageWriter> grid_writer(platform::Stream& f, const FileNames&, const std::string&, const ImageShape& shape) {
    return grid_image_writer(f, shape);
}

// The size comes from the shape, unlike bmp_reader, which takes its layout from the file itself.
// The file is opened here and a failure ends in platform::fail, so a caller never gets a null
// reader.
std::unique_ptr<LineSource<unsigned char>> raw_reader(platform::Stream& f, const FileNames& names, const std::string& name,
                                                      const ImageShape& shape) {
    if (!f.open_read(names, name, "rb")) platform::fail("Cannot read the file " + name);
    return std::make_unique<RawByteLines>(f, shape.nb_lig, shape.nb_col);
}
std::unique_ptr<LineSource<unsigned char>> bmp_reader(platform::Stream& f, const FileNames& names, const std::string& name,
                                                      const ImageShape&) {
    BmpLayout layout;
    // The layout is read only once the open succeeded; either failure gives the same message.
    if (!f.open_read(names, name, "rb") || !read_bmp_layout(f, layout)) platform::fail("Cannot read the file " + name);
    return std::make_unique<BmpLines>(f, layout);
}

// Fills can_hold for the types without a size check, so callers can call it without testing for
// null.
bool any_size(int, int) { return true; }

// The index is the generic_type, so the order of the rows matters, and the values follow the field
// order of OutputType. A null norm_suffix goes with a null reader: no normalised copies to name or
// read back. The null writer of gtiff sends OutputFiles::writer to the map writer factory.
const OutputType kTypes[4] = {
    {"raster", ".raw", "_norm.raw", "wb", true, true, false, false, false, any_size, raw_writer, raw_reader},
    {"bitmap", ".bmp", "_norm.bmp", "wb", false, false, false, false, false, bmp_can_hold, bmp_writer, bmp_reader},
    {"ascii", ".asc", nullptr, "w", false, true, true, true, false, any_size, grid_writer, nullptr},
    {"gtiff", ".tif", nullptr, "wb", false, false, false, true, true, any_size, nullptr, nullptr},
};

}  // namespace

void create_image(const OutputType& t, const FileNames& names, platform::Stream& f, const std::string& name,
                  platform::Stream& fd, const std::string& descr, int nb_lig, int nb_col, int pix_size) {
    if (!t.created_with_products) return;
    f.create(names, name, t.image_mode);
    if (!t.descriptor) return;
    fd.create(names, descr, "w");
    write_result_descriptor(fd, nb_lig, nb_col, pix_size);
    fd.close();
    // Tied to the image only after the descriptor is written whole and closed.
    f.belongs_with(names, descr);
}

void name_image(const OutputType& t, std::string& nomim, std::string& nomdescr) {
    // Taken before the extension is appended: "basin" gives "basin.txt" and "basin.raw", where the
    // other order would give "basin.raw.txt". Without a descriptor, nomdescr keeps what it held.
    if (t.descriptor) nomdescr = nomim + ".txt";
    nomim += t.extension;
}

void add_names_of_every_type(std::vector<std::string>& names, const std::string& base, bool normalised) {
    for (const OutputType& t : kTypes) {
        const char* end = normalised ? t.norm_suffix : t.extension;
        // For base "a" this yields a.raw, a.txt, a.bmp, a.asc and a.tif, or, normalised, only
        // a_norm.raw, a_norm.txt and a_norm.bmp.
        if (end == nullptr) continue;
        names.push_back(base + end);
        if (t.descriptor) names.push_back(base + (normalised ? "_norm.txt" : ".txt"));
    }
}

// A value outside 0 to 3, such as -1 or 4, falls back to the raw row, so the index stays inside
// the table.
const OutputType& output_type(int generic_type) { return kTypes[generic_type < 0 || generic_type > 3 ? 0 : generic_type]; }

std::unique_ptr<ImageWriter> OutputFiles::writer(const OutputType& t, platform::Stream& f, const std::string& name,
                                                 const ImageShape& shape) const {
    if (t.writer != nullptr) return t.writer(f, names, name, shape);
    // The map writer creates its file itself.
    if (!map_writer) platform::fail("GeoTIFF images are written by command-line runs only: " + name);
    return map_writer(name, shape);
}
