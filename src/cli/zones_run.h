// The zones command: the network's river lengths and drainage density zone by zone.
//
//   new_talvex zones --network NET --dem DEM --zones ZONES [--zone-field NAME] [--zone-layer NAME]
//                    [--grey G] [--z-factor F] [--exaggeration E] [--network-layer L]
//                    [--write-network F] [--channels nonzero] [--corner-links keep|drop]
//                    [--threads N] [--quiet] --output PREFIX
//
// The network and the DEM are opened as every command opens them (RunInputs): a raster, or
// a layer of lines burned onto the DEM's grid, which the zones then lie on too. Two passes
// over the inputs (after the nodata check's when the DEM has nodata): the distance model's,
// which checks the lengths and gives the scale of their exact sums, then the zones'
// (zone_sums.h), which sums every network pixel's lengths into its cell's zone, both by the
// corner rule of the options. Each pixel carries half of each of its links, so a link across
// a zone boundary counts half in each zone, and the zones' sums with those of the cells in no
// zone make the whole network's, to the unit. Nothing but the burn of a layer of lines is
// written until both passes are through; then, in this order, PREFIX_zones.csv
// (zone_table.h), for polygons PREFIX_zones.gpkg (zone_layer.h), and PREFIX_summary.json,
// last and whole, once a temporary burn is removed. No info file and no result raster: the
// table is the result.
#ifndef TALVEX_ZONES_RUN_H
#define TALVEX_ZONES_RUN_H

#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "run_progress.h"

namespace talvex::cli {

// The zones run once its prefix is locked; `summary` is its summary's name and `own` are the
// run's files besides its results (the lock, the summary).
void run_zones_locked(const Options& o, const std::string& summary, const std::vector<std::string>& own,
                      platform::CommandLineConsole& console, treatments::RunProgress& progress);

}  // namespace talvex::cli

#endif
