// The per-zone table as CSV text (RFC 4180), and its rows as the JSON summary gives them: a header line, then one row a zone; fields
// separated by commas, every line ended by CR LF; a field that holds a comma, a double quote,
// a CR or an LF is put in double quotes, its double quotes doubled. Numbers are the shortest
// text that reads back as the same double, counts are whole numbers, and a figure without a
// value (NaN: no 2D length for the excess, no area for the density) is an empty field.
//
// Units: km² for the area, metres for the lengths, percent for the excess, km per km² for
// the density.
#ifndef TALVEX_ZONE_TABLE_H
#define TALVEX_ZONE_TABLE_H

#include <string>

#include "zone_sums.h"

// "zone,area_km2,basin_pixels,...\r\n".
std::string zone_csv_header();

// The row of one zone: its name as the table shows it (the zone's number, or its text), what
// the zone pass summed and the figures of zone_figures.
std::string zone_csv_row(const std::string& zone, const ZoneRow& r, const ZoneFigures& f);

// One CSV field, quoted when it must be.
std::string csv_field(const std::string& text);

// A row as a JSON object of the same fields, on one line: "zone" first when `zone_json` is
// not empty (the zone's JSON value: its number, or its text as a JSON string); a figure
// without a value is null.
std::string zone_json_object(const std::string& zone_json, const ZoneRow& r, const ZoneFigures& f);

#endif
