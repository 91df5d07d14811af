#!/usr/bin/python3
"""What GDAL's Python bindings and json read of the command line's outputs, for cli_test.

geotiff.py info FILE    driver, size, geotransform, CRS (EPSG code), band type, nodata,
                        compression, block size, then every cell ("key value..." lines;
                        reals with repr(), so they come out exactly)
geotiff.py json FILE    every number, string and boolean of a JSON file as "path value"
                        lines (path of keys and list indices joined by "."; reals with
                        repr()), after json.load has accepted the file

Commands may be chained in one start: geotiff.py CMD FILE :: CMD FILE ...
"""
import json
import sys


def info(path):
    from osgeo import gdal, osr
    gdal.UseExceptions()
    ds = gdal.Open(path)
    print("driver", ds.GetDriver().ShortName)
    print("size", ds.RasterXSize, ds.RasterYSize)
    print("bands", ds.RasterCount)
    print("gt", *[repr(float(v)) for v in ds.GetGeoTransform()])
    wkt = ds.GetProjection()
    if wkt:
        srs = osr.SpatialReference(wkt=wkt)
        srs.AutoIdentifyEPSG()
        print("epsg", srs.GetAuthorityCode(None) or "unknown")
    else:
        print("epsg", "none")
    band = ds.GetRasterBand(1)
    print("type", gdal.GetDataTypeName(band.DataType))
    nd = band.GetNoDataValue()
    print("nodata", "none" if nd is None else repr(nd))
    print("compression", ds.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE") or "none")
    print("block", *band.GetBlockSize())
    arr = band.ReadAsArray()
    print("cells", *[repr(float(v)) for v in arr.flatten().tolist()])


def flatten(prefix, v):
    if isinstance(v, dict):
        for k, x in v.items():
            flatten(prefix + [k], x)
    elif isinstance(v, list):
        for k, x in enumerate(v):
            flatten(prefix + [str(k)], x)
    else:
        text = repr(v) if isinstance(v, float) else json.dumps(v)
        print(".".join(prefix), text)


def main(argv):
    if "::" in argv:
        at = argv.index("::")
        main(argv[:at])
        main([argv[0]] + argv[at + 1:])
        return
    cmd, path = argv[1], argv[2]
    print("file", path)
    if cmd == "info":
        info(path)
    elif cmd == "json":
        with open(path) as f:
            flatten([], json.load(f))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
