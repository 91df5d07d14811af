// The console side of the treatments' result grids; see grid_saving.h.
#include "grid_saving.h"

namespace talvex::treatments {

namespace {
void progress_write(platform::Console& c, int i) {
    // The carriage return sends the cursor back to the line's start, so each count overwrites the
    // last; for 250 rows, 100 and 200 are shown.
    if (i > 0 && i % 100 == 0) c.print("\t\tline %d              \r", i);
}
}  // namespace

void ask_corner_coordinates(Inputs& in, platform::Console& c) {
    if (in.open_ascii_OK) return;
    c.print("\n\tUTM coordinates required ");
    c.print("\n\t\tX_min ? ");
    in.X_min = c.read_double("\n\t\tX_min ? ");
    c.print("\t\tY_min ? ");
    in.Y_min = c.read_double("\t\tY_min ? ");
    // Set only once both answers are in; later calls then return at once and keep this corner.
    in.open_ascii_OK = true;
}

namespace {
void announce_saving(platform::Console& c, const std::string& name, int nb_lig) {
    c.print("\n\n\tSaving %s \n\n", name.c_str());
    // Only replays the row counts, touching no cell; a grid of 100 rows or fewer shows none.
    for (int i = 0; i < nb_lig; ++i) progress_write(c, i);
}
}  // namespace

void save_ascii(const RiverFiles& river, int nb_lig, platform::Console& c) {
    // river_length sets both image names before it calls this.
    announce_saving(c, river.image[0].name, nb_lig);
    announce_saving(c, river.image[1].name, nb_lig);
}

void ascii_saving(const SeriesFiles& series, int nb_lig, platform::Console& c) {
    announce_saving(c, series.image.name, nb_lig);
    c.key_wait();
}

}  // namespace talvex::treatments
