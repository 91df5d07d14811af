// The program state's rasters and streams.
#include "talvex_state.h"

#include <cstdio>

#include "failure.h"

template <typename T>
void allocate(Raster<T>& r, int nb_col, int nb_lig, const char* what) {
    if (!r.make(nb_col, nb_lig)) {
        char msg[200];
        std::snprintf(msg, sizeof msg, "Not enough memory for the %s (%d lines x %d columns)", what,
                      nb_lig, nb_col);
        platform::fail(msg);
    }
}

template void allocate(Raster<unsigned char>&, int, int, const char*);
template void allocate(Raster<int>&, int, int, const char*);
template void allocate(Raster<double>&, int, int, const char*);

ImageShape image_shape(const State& s) { return ImageShape{s.nb_lig, s.nb_col, s.X_min, s.Y_min, s.dpix_size}; }

namespace {

template <typename F>
void for_each_stream(State& s, F each) {
    platform::Stream* all[] = {&s.f1,   &s.f1d,   &s.f2,   &s.f2d,   &s.f3,    &s.f4,    &s.f5,
                               &s.f6,   &s.f3d,   &s.f4d,  &s.f5d,   &s.f6d,   &s.f3b,   &s.f4b,
                               &s.f5b,  &s.f6b,   &s.f3b_d, &s.f4b_d, &s.f5b_d, &s.f6b_d, &s.f3xls,
                               &s.f4xls, &s.f5xls, &s.f6xls, &s.f7,    &s.finfo};
    for (platform::Stream* f : all) each(*f);
}

}  // namespace

void close_all_streams(State& s) {
    for_each_stream(s, [](platform::Stream& f) { f.close(); });
}

void abandon_outputs(State& s) {
    for_each_stream(s, [&](platform::Stream& f) {
        // The info file lists the files and figures of a run that did not end.
        if (&f == &s.finfo) {
            f.abandon_created();
        } else {
            f.abandon();
        }
    });
}

SeriesRefs series(State& s, int n) {
    switch (n) {
        case 1:
            return {s.nomim3, s.nomdescr3, s.nomhist3, s.nomim3b,
                    s.nomdescr3b, s.f3, s.f3d, s.f3b, s.f3b_d, s.f3xls, s.max1};
        case 2:
            return {s.nomim4, s.nomdescr4, s.nomhist4, s.nomim4b,
                    s.nomdescr4b, s.f4, s.f4d, s.f4b, s.f4b_d, s.f4xls, s.max2};
        case 3:
            return {s.nomim5, s.nomdescr5, s.nomhist5, s.nomim5b,
                    s.nomdescr5b, s.f5, s.f5d, s.f5b, s.f5b_d, s.f5xls, s.max3};
        default:
            return {s.nomim6, s.nomdescr6, s.nomhist6, s.nomim6b,
                    s.nomdescr6b, s.f6, s.f6d, s.f6b, s.f6b_d, s.f6xls, s.max4};
    }
}
