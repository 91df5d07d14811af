// The console side of the treatments' result grids; see grid_saving.h.
#include "grid_saving.h"

namespace {
void progress_write(platform::Console& c, int i) {
    if (i > 0 && i % 100 == 0) c.print("\t\tline %d              \r", i);
}
}  // namespace

void ask_corner_coordinates(State& s, platform::Console& c) {
    if (s.open_ascii_OK) return;
    c.print("\n\tUTM coordinates required ");
    c.print("\n\t\tX_min ? ");
    s.X_min = c.read_double("\n\t\tX_min ? ");
    c.print("\t\tY_min ? ");
    s.Y_min = c.read_double("\t\tY_min ? ");
    s.open_ascii_OK = true;
}

namespace {
void announce_saving(platform::Console& c, const std::string& name, int nb_lig) {
    c.print("\n\n\tSaving %s \n\n", name.c_str());
    for (int i = 0; i < nb_lig; ++i) progress_write(c, i);
}
}  // namespace

void save_ascii(State& s, platform::Console& c) {
    announce_saving(c, s.nomim3, s.nb_lig);
    announce_saving(c, s.nomim4, s.nb_lig);
}

void ascii_saving(State& s, int val, platform::Console& c) {
    announce_saving(c, series(s, val).nomim, s.nb_lig);
    c.key_wait();
}
