#!/usr/bin/python3
"""Reads the zones command's table and layer with the real clients, for zones_command_test.

zones_read.py csv FILE     the table as Python's csv module reads it: "header F..." then one
                           "row F..." line per row
zones_read.py gpkg FILE    the GeoPackage as OGR reads it: "layers N", then for its layer
                           "layer NAME", "crs AUTHORITY:CODE" (or "crs none"), "geometry TYPE",
                           "fields NAME:TYPE...", and per feature in id order
                           "feature FID NAME=VALUE..." and "wkt FID WKT"

Every field or value is "=" and its text percent-encoded (urllib.parse.quote, nothing kept
but letters, digits and "_.-~"), so that one word carries any text, the empty one too; reals
are written with repr(), so that doubles come out exactly; a null value is "<null>".
"""
import csv
import sys
import urllib.parse


def word(v):
    if v is None:
        return "<null>"
    if isinstance(v, float):
        v = repr(v)
    # "=" first: an empty text is a word too.
    return "=" + urllib.parse.quote(str(v), safe="")


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    print("header", *[word(v) for v in rows[0]])
    for r in rows[1:]:
        print("row", *[word(v) for v in r])


def read_gpkg(path):
    from osgeo import ogr
    ogr.UseExceptions()
    ds = ogr.Open(path)
    print("driver", ds.GetDriver().GetName())
    print("layers", ds.GetLayerCount())
    layer = ds.GetLayer(0)
    print("layer", word(layer.GetName()))
    srs = layer.GetSpatialRef()
    if srs is None:
        print("crs none")
    else:
        srs.AutoIdentifyEPSG()
        print("crs", "%s:%s" % (srs.GetAuthorityName(None), srs.GetAuthorityCode(None)))
    print("geometry", word(ogr.GeometryTypeToName(layer.GetGeomType())))
    defn = layer.GetLayerDefn()
    names = [defn.GetFieldDefn(k).GetName() for k in range(defn.GetFieldCount())]
    print("fields", *[word(n + ":" + defn.GetFieldDefn(k).GetTypeName()) for k, n in enumerate(names)])
    features = sorted(layer, key=lambda f: f.GetFID())
    for f in features:
        values = []
        for k, n in enumerate(names):
            v = None if not f.IsFieldSetAndNotNull(k) else f.GetField(k)
            values += [word(n), word(v)]
        print("feature", f.GetFID(), *values)
        g = f.GetGeometryRef()
        print("wkt", f.GetFID(), word(g.ExportToIsoWkt() if g is not None else None))


def main(argv):
    if argv[0] == "csv":
        read_csv(argv[1])
    elif argv[0] == "gpkg":
        read_gpkg(argv[1])
    else:
        sys.exit("unknown command " + argv[0])


if __name__ == "__main__":
    main(sys.argv[1:])
