// The zones command; see zones_run.h.
#include "zones_run.h"

#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include "distance2.h"
#include "failure.h"
#include "files.h"
#include "gdal_io.h"
#include "run_info.h"
#include "network_inputs.h"
#include "summary_text.h"
#include "talvex_state.h"
#include "text.h"
#include "zone_inputs.h"
#include "zone_layer.h"
#include "zone_sums.h"
#include "zone_table.h"

namespace talvex::cli {

namespace {

using treatments::Inputs;
using treatments::RunParameters;

// A folder (or anything but a file) at an output's name would fail the run at its end, after
// both passes: it is refused before they start.
void refuse_folder_at(const std::string& name) {
    // A name that does not exist makes stat fail and is accepted. stat follows links, so a link to
    // a folder is refused like the folder.
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        platform::fail("The name " + name + " is taken by a folder: it cannot hold this run's file; remove it or "
                       "choose another --output");
    }
}

// The zones' pass: the zones refuse what they find wrong as they are read; the sums' own
// checks fail only when an input changed between the two passes.
ZoneSums sums_by_zone(const Options& o, Inputs& in, ZoneSource& zones, const GdalInput& dem, const DistanceParams& p,
                      const DistanceSummary& d) {
    // The scale is worked out from the first pass's summary, so network_lengths must have filled d
    // before this is called.
    const wide::Scale sc = zone_length_scale(d);
    if (!sc.ok) {
        platform::fail("The river lengths of the network " + o.network + " over the DEM " + o.dem +
                       " are too large to be summed exactly: the pixel size, the elevations or the vertical "
                       "exaggeration factor are too large");
    }
    // The pointer stays null for a DEM without nodata. It is declared outside the try block and
    // lives until zone_pass, which is given the bare pointer, has returned.
    std::unique_ptr<LineSource<unsigned char>> nodata;
    if (dem.has_nodata()) nodata = nodata_lines(dem);
    try {
        return zone_pass(*in.network, *in.dem, zones, nodata.get(), p, sc, d.network);
    } catch (const std::length_error&) {
        // std::length_error is derived from std::logic_error, so its handler has to come first:
        // after the other one it would never be reached, and too many zones would be reported as a
        // changed input.
        platform::fail("The zones " + o.zones_path + " hold more than 4294967294 different zones: a run sums at most "
                       "that many; number them in fewer zones");
    } catch (const std::logic_error&) {
        platform::fail("The network " + o.network + ", the DEM " + o.dem + " or the zones " + o.zones_path +
                       " changed while the run read them: run it again once they are complete");
    }
}

// The zone's value in the summary: its number, or its text.
std::string zone_json(const ZoneSource& zones, ZoneId id) {
    // Only polygons can have text zones; a raster gives a null pointer here and is written as a
    // number. A text zone "12" is thus a JSON string, a zone numbered 12 a bare number.
    const ZonePolygons* polygons = zones.polygons();
    return polygons != nullptr && polygons->text_zones() ? json_string(zones.name(id)) : json_number(int64_t{id});
}

// One row is built and written at a time, in the order of sums.zones(). write_summary goes through
// the same list, so the table and the summary give the zones in the same order.
void write_table(const platform::FileNames& names, const std::string& table, const ZoneSums& sums,
                 const ZoneSource& zones, double pixel_size) {
    platform::Stream csv;
    csv.create(names, table, "wb");
    const std::string header = zone_csv_header();
    csv.write(header.data(), header.size());
    for (const ZoneId id : sums.zones()) {
        const ZoneRow r = sums.row(id);
        const std::string row = zone_csv_row(zones.name(id), r, zone_figures(r, pixel_size));
        csv.write(row.data(), row.size());
    }
    csv.close();
}

// The summary, in pieces: a million zones make a large one.
void write_summary(const platform::FileNames& names, const std::string& summary, const Options& o,
                   const RunInputs& in, const ZoneSource& zones, const DistanceSummary& d, const RunParameters& p,
                   int64_t cells_with_data, const ZoneSums& sums, const std::string& table, const std::string& layer) {
    const double px = in.grid().transform()[1];
    const ZonePolygons* polygons = zones.polygons();
    // These entries go inside the summary's block of inputs, through summary_inputs, so each one
    // ends with its own comma and line end. A null zone_field means that the feature ids name the
    // zones.
    std::string more = "    " + json_path("zones", o.zones_path) + ",\n";
    more += "    \"zones_kind\": " + json_string(polygons != nullptr ? "polygons" : "raster") + ",\n";
    if (polygons != nullptr) {
        more += "    \"zone_layer\": " + json_string(polygons->layer_name()) + ",\n";
        more += "    \"zone_field\": " + (o.zone_field.empty() ? std::string("null") : json_string(o.zone_field)) + ",\n";
    }
    platform::WholeFile f(names, summary);
    f.write(summary_head("zones") + summary_inputs(o, in, more));
    std::string j = "  \"parameters\": {\n";
    j += summary_network_rules(o, p.val_red);
    j += "    \"z_factor\": " + json_number(o.z_factor) + ",\n";
    j += "    \"exaggeration\": " + json_number(p.exag) + "\n";
    j += "  },\n";
    j += summary_figures(d, px, cells_with_data);
    j += "  " + json_path("zones_table", table) + ",\n";
    // The key is present only for polygons, as is the file: a zone raster has no layer written for
    // it.
    if (polygons != nullptr) j += "  " + json_path("zones_layer", layer) + ",\n";
    j += "  \"zone_count\": " + json_number(static_cast<int64_t>(sums.zone_count())) + ",\n";
    const ZoneRow whole = sums.whole();
    j += "  \"zones_total\": " + zone_json_object("", whole, zone_figures(whole, px)) + ",\n";
    // kNoZone has a row of its own, for the cells that lie in no zone. It is asked for by id and
    // given beside the list of zones.
    const ZoneRow none = sums.row(kNoZone);
    j += "  \"no_zone\": " + zone_json_object("", none, zone_figures(none, px)) + ",\n";
    j += "  \"series\": [],\n";
    j += "  \"zones\": [";
    f.write(j);
    // The separator is written before each object, not after it, since the loop does not know
    // which is the last. With no zone the text is "[]" on one line; with two, the second follows
    // ",\n" and the bracket closes on its own line.
    bool first = true;
    for (const ZoneId id : sums.zones()) {
        const ZoneRow r = sums.row(id);
        f.write(std::string(first ? "\n" : ",\n") + "    " + zone_json_object(zone_json(zones, id), r, zone_figures(r, px)));
        first = false;
    }
    f.write(first ? "]\n}\n" : "\n  ]\n}\n");
    f.commit();
}

// What the table cannot show: zones without a cell of the grid.
void warn_empty_zones(platform::Console& c, const Options& o, const ZoneSums& sums) {
    if (sums.zone_count() > 0) return;
    c.warn("warning: no zone of " + o.zones_path + " holds a cell of the network's grid, so the table has no row: "
           "the zones lie outside the network's grid (in another CRS than they declare?), or every cell of the zone "
           "raster is nodata");
}

}  // namespace

// Names and inputs are checked first, then the passes over the grid are made, and the table, the
// layer and the summary are written last, in that order. The first pass gives d, from which the
// zones' pass takes its scale, and both use the same parameters p. A new check of names belongs
// before open_lines, which may write the burnt network.
void run_zones_locked(const Options& o, const std::string& summary, const std::vector<std::string>& own,
                      platform::CommandLineConsole& console, treatments::RunProgress& progress) {
    const platform::FileNames& names = platform::names_as_given();
    gdal_start();
    RunInputs run(network_request(o), o.dem, console);
    const GdalInput& grid = run.grid();
    // The zones are opened before any pass, so a missing field or a grid that does not match ends
    // the run early. What can be found only by reading them, such as an overlap, still comes up
    // during the zones' pass.
    const std::unique_ptr<ZoneSource> zones = open_zones({o.zones_path, o.zone_field, o.zone_layer}, grid);
    const ZonePolygons* polygons = zones->polygons();
    Inputs in;
    run.take_grid(in);
    gdal_cache_for_inputs(grid, run.dem(), false);
    const std::string table = o.output + "_zones.csv";
    const std::string layer = o.output + "_zones.gpkg";
    std::vector<std::string> outputs = own;
    outputs.push_back(table);
    if (polygons != nullptr) outputs.push_back(layer);
    std::vector<std::string> inputs = run.files();
    // A zone dataset can be several files, and each of them counts as an input that no output may
    // overwrite.
    for (const std::string& f : zones->files()) inputs.push_back(f);
    // The network's own outputs are checked apart from the others so that the message can name the
    // option to change: --write-network when it was given.
    treatments::refuse_outputs_over(names, run.network_outputs(), inputs,
                                    o.write_network.empty() ? kAnotherOutput : "another --write-network");
    treatments::refuse_outputs_over(names, outputs, inputs, kAnotherOutput);
    std::vector<std::string> results = outputs;
    // The temporary network is not among the run's outputs, but its name is one the run may write,
    // so the network is checked against it too.
    results.push_back(temporary_network_name(o.output));
    run.refuse_network_among(results);
    refuse_folder_at(table);
    if (polygons != nullptr) refuse_folder_at(layer);

    // The nodata check's pass, the distance model's, the zones'.
    progress.total = static_cast<int64_t>(in.nb_lig) * ((run.dem().has_nodata() ? 1 : 0) + 2);
    // A vector network is burned here: the first file the run writes.
    run.open_lines(in, o.z_factor, progress, console);
    // This needs in.network, so it comes after open_lines.
    const int64_t cells_with_data = run.cells_with_dem_data(*in.network);
    RunParameters p;
    p.val_red = o.grey;
    p.exag = o.exaggeration;
    p.corners = corner_rule(o);
    DistanceSummary d;
    // This fills d, which the zones' scale, the check of their sums and the summary all use.
    network_lengths(p, in, d, console, {&run.network_file(), o.dem});
    run.warn_stream_ids(console);
    const ZoneSums sums = sums_by_zone(o, in, *zones, run.dem(), treatments::distance_params(p, in), d);
    warn_empty_zones(console, o, sums);

    // Inputs and zones are through: from here on the run writes its results.
    write_table(names, table, sums, *zones, in.dpix_size);
    if (polygons != nullptr) {
        const int64_t without = write_zone_layer(names, layer, *polygons, sums, in.dpix_size, grid);
        // When no zone at all holds a cell, warn_empty_zones has already said so, and this second
        // warning would repeat it for every feature.
        if (without > 0 && sums.zone_count() > 0) {
            console.warn(platform::format("warning: the zones of %lld feature%s of the zone layer %s hold no cell "
                                          "centre of the network's grid (the polygons lie outside it, or are "
                                          "narrower than a cell): no row in %s, and empty figures in %s",
                                          static_cast<long long>(without), without == 1 ? "" : "s",
                                          polygons->layer_name().c_str(), table.c_str(),
                                          layer.c_str()));
        }
    }
    // A temporary burn goes before the summary says the run is over.
    in.network.reset();
    // Only the network is let go. The summary still reads the grid through run and the names
    // through zones, so both must outlive this line.
    run.close_network();
    write_summary(names, summary, o, run, *zones, d, p, cells_with_data, sums, table, layer);
}

}  // namespace talvex::cli
