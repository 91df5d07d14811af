// The program state's matrices and streams.
#include "talvex_state.h"

#include <cstdio>
#include <vector>

#include "failure.h"
#include "output_types.h"

namespace talvex::treatments {

// The size goes in as columns then lines, as Raster::make takes it, while the message gives lines
// first.
template <typename T>
void allocate(Raster<T>& r, int nb_col, int nb_lig, const char* what) {
    if (!r.make(nb_col, nb_lig)) {
        char msg[200];
        // snprintf cuts the text at the buffer's size, so a long `what` shortens the message
        // instead of overrunning msg.
        std::snprintf(msg, sizeof msg, "Not enough memory for the %s (%d lines x %d columns)", what,
                      nb_lig, nb_col);
        platform::fail(msg);
    }
}

// The template's body is visible only in this file, so the element types used elsewhere are
// instantiated here; a further type needs its own line or the program does not link.
template void allocate(Raster<unsigned char>&, int, int, const char*);
template void allocate(Raster<int>&, int, int, const char*);
template void allocate(Raster<double>&, int, int, const char*);

ImageShape image_shape(const Inputs& in) { return ImageShape{in.nb_lig, in.nb_col, in.X_min, in.Y_min, in.dpix_size}; }

bool valid_windows(const RunParameters& p) { return output_type(p.generic_type).map && p.edges.edges == Edges::valid; }

namespace {

// The one list of the state's streams, shared by closing and abandoning: a stream added to State
// must be added here too, or neither end of a run reaches it. Streams the run never opened are
// visited as well.
template <typename F>
void for_each_stream(State& s, F each) {
    std::vector<platform::Stream*> all = {&s.in.f1, &s.in.f2};
    auto image = [&](ImageFiles& f) {
        all.push_back(&f.stream);
        all.push_back(&f.descriptor_stream);
    };
    for (SeriesFiles& f : s.series) {
        image(f.image);
        image(f.normalised);
        all.push_back(&f.histogram_stream);
    }
    for (ImageFiles& f : s.river.image) image(f);
    all.push_back(&s.river.histogram_stream);
    all.push_back(&s.joint.f7);
    all.push_back(&s.info.finfo);
    for (platform::Stream* f : all) each(*f);
}

}  // namespace

void close_all_streams(State& s) {
    for_each_stream(s, [](platform::Stream& f) { f.close(); });
}

void abandon_outputs(State& s) {
    for_each_stream(s, [&](platform::Stream& f) {
        // The info file lists the files and figures of a run that did not end.
        if (&f == &s.info.finfo) {
            f.abandon_created();
        } else {
            f.abandon();
        }
    });
}

}  // namespace talvex::treatments
