// The console side of the treatments' result grids; see grid_saving.h.
#include "grid_saving.h"

namespace {
void progress_write(int i) {
    if (i > 0 && i % 100 == 0) platform::print("\t\tline %d              \r", i);
}
}  // namespace

void ask_corner_coordinates(State& s) {
    if (s.open_ascii_OK) return;
    platform::print("\n\tUTM coordinates required ");
    platform::print("\n\t\tX_min ? ");
    s.X_min = platform::read_double("\n\t\tX_min ? ");
    platform::print("\t\tY_min ? ");
    s.Y_min = platform::read_double("\t\tY_min ? ");
    s.open_ascii_OK = true;
}

namespace {
void announce_saving(const std::string& name, int nb_lig) {
    platform::print("\n\n\tSaving %s \n\n", name.c_str());
    for (int i = 0; i < nb_lig; ++i) progress_write(i);
}
}  // namespace

void save_ascii(State& s) {
    announce_saving(s.nomim3, s.nb_lig);
    announce_saving(s.nomim4, s.nb_lig);
}

void ascii_saving(State& s, int val) {
    announce_saving(series(s, val).nomim, s.nb_lig);
    platform::getch();
}
