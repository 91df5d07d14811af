// The inputs of every command; see run_inputs.h.
#include "run_inputs.h"

#include "failure.h"
#include "map_lines.h"
#include "raw_raster.h"
#include "text.h"

namespace talvex::cli {

void open_grid_inputs(const Options& o, GridInputs& g, platform::Console& c) {
    g.net = std::make_unique<GdalInput>(o.network, "network");
    g.dem = std::make_unique<GdalInput>(o.dem, "DEM");
    check_metric_grid(*g.net);
    check_metric_grid(*g.dem);
    // Each file is checked alone before the two are compared, and the small-pixel warning comes
    // last: the grids match by then, so the DEM's pixels speak for both.
    check_same_grid(*g.net, *g.dem);
    warn_small_pixels(*g.dem, c);
}

void take_grid(treatments::Inputs& in, const GdalInput& net) {
    const double* gt = net.transform();
    in.nb_lig = net.lines();
    in.nb_col = net.cols();
    in.dpix_size = gt[1];
    in.pix_size = truncated_pixel_size(in.dpix_size);
    // The lower-left corner, as an ESRI grid states it: no corner question is asked.
    in.X_min = gt[0];
    // gt[3] is the top edge and gt[5] is negative on a north-up grid: a top of 5000 with 100 lines
    // of -25 gives 2500. nb_lig must already be set.
    in.Y_min = gt[3] + gt[5] * in.nb_lig;
    in.open_ascii_OK = true;
}

void open_input_lines(const Options& o, GridInputs& g, treatments::Inputs& in, treatments::RunProgress& progress) {
    // The lines keep referring to g.network_file, so g must outlive every read of in.network.
    in.network = treatments::counted_lines(network_lines(*g.net, o.grey, g.network_file), progress);
    in.dem = dem_lines(*g.dem, o.z_factor);
}

int64_t cells_with_dem_data(const Options& o, const GridInputs& g, LineSource<unsigned char>& network) {
    const GdalInput& net = *g.net;
    const GdalInput& dem = *g.dem;
    // The cast comes before the product: 50,000 x 50,000 cells would overflow a 32-bit int.
    if (!dem.has_nodata()) return static_cast<int64_t>(net.lines()) * net.cols();
    std::unique_ptr<LineSource<unsigned char>> nodata = nodata_lines(dem);
    const ChannelsOnNodata found = channels_on_nodata(network, o.grey, *nodata);
    if (found.count == 0) return found.cells_with_data;
    const double* gt = net.transform();
    // Indices count from 0, and the half pixel gives the cell's centre: column 0, from 1000 with
    // 25 m pixels, gives 1012.5, while the message calls it column 1.
    const double x = gt[0] + (found.col + 0.5) * gt[1];
    const double y = gt[3] + (found.line + 0.5) * gt[5];
    platform::fail(platform::format(
        "The DEM %s has no elevation (nodata) under %lld channel pixels of the network %s, the first at line %d, "
        "column %d (x %.15g, y %.15g): only channel pixels' elevations enter the lengths. Fill the DEM's holes "
        "(gdal_fillnodata.py) or correct the network there",
        dem.path().c_str(), static_cast<long long>(found.count), net.path().c_str(), found.line + 1, found.col + 1, x,
        y));
}

}  // namespace talvex::cli
