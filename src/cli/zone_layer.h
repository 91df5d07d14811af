// The zone polygons with the per-zone table's figures, as a GeoPackage layer to colour in a
// GIS: every feature of the zone layer, its geometry and attributes as they are, in the
// layer's own CRS (the network's when the layer has none, as the run took it), its feature
// id kept, and the table's columns added (zone_table.h): its zone, then the figures of that
// zone, null where the zone holds no cell of the network's grid.
//
// A field of the layer that has the name of one of the added columns, or of the GeoPackage's
// own columns (fid, geom), keeps its values under that name + "_source" (names compared
// without case, as SQLite does). The file is written in a folder of the run's own beside it
// and renamed into place when complete (platform::PrivateFolder): a failure leaves the name
// as it was. Units as in the table: km², metres, percent, km per km².
#ifndef TALVEX_ZONE_LAYER_H
#define TALVEX_ZONE_LAYER_H

#include <cstdint>
#include <string>

#include "files.h"
#include "gdal_io.h"
#include "zone_inputs.h"
#include "zone_sums.h"

// Writes the layer as the GeoPackage `name` (a layer named after the file); gives how many
// features hold no cell of the grid. A failure ends the run with a message naming the file.
int64_t write_zone_layer(const platform::FileNames& names, const std::string& name, const ZonePolygons& polygons,
                         const ZoneSums& sums, double pixel_size, const GdalInput& net);

#endif
