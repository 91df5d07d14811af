#!/usr/bin/python3
"""Reads and makes rasters with the real clients (GDAL, Pillow) for real_clients_test.

probe.py gdal FILE [float64]   what GDAL reads: size, bands, geotransform, nodata,
                               statistics, palette and every cell ("key value..." lines)
probe.py pil FILE              what Pillow reads: size, mode, palette and every cell
probe.py tif OUT TYPE W H NODATA|none V...   a GeoTIFF made by GDAL (corner 500000,
                               4000000 at the lower left, cells of 25); prints the
                               cells GDAL reads back from it as "tif:OUT v..."
probe.py pilbmp OUT W H V...   an 8-bit grey BMP saved by Pillow
probe.py tifinfo FILE          a result GeoTIFF as GDAL reads it: "file FILE", then driver,
                               size, geotransform, CRS (EPSG code), band type, nodata,
                               compression, block size and every cell
probe.py json FILE             "file FILE", then every number, string and boolean of a JSON
                               file as "path value" lines (keys and list indices joined by
                               ".", reals with repr()), once json.load has accepted it

Commands may be chained in one start: probe.py CMD ARGS :: CMD ARGS ...
Cells are printed with repr(), so doubles come out exactly.
"""
import json
import sys


def gdal_info(path, float64):
    from osgeo import gdal
    gdal.UseExceptions()
    opts = ["DATATYPE=Float64"] if float64 else []
    ds = gdal.OpenEx(path, gdal.OF_RASTER, open_options=opts)
    print("driver", ds.GetDriver().ShortName)
    print("size", ds.RasterXSize, ds.RasterYSize)
    print("bands", ds.RasterCount)
    print("gt", *[repr(float(v)) for v in ds.GetGeoTransform()])
    band = ds.GetRasterBand(1)
    print("type", gdal.GetDataTypeName(band.DataType))
    nd = band.GetNoDataValue()
    print("nodata", "none" if nd is None else repr(nd))
    st = band.ComputeStatistics(False)
    print("stats", *[repr(float(v)) for v in st[:3]])
    ct = band.GetColorTable()
    if ct is None:
        print("palette none")
    else:
        grey = ct.GetCount() == 256 and all(
            tuple(ct.GetColorEntry(i)[:3]) == (i, i, i) for i in range(256))
        print("palette", "grey" if grey else "other", ct.GetCount())
    for b in range(1, ds.RasterCount + 1):
        arr = ds.GetRasterBand(b).ReadAsArray()
        print("band%d" % b, *[repr(float(v)) for v in arr.flatten().tolist()])


def pil_info(path):
    from PIL import Image
    im = Image.open(path)
    print("format", im.format)
    print("size", im.size[0], im.size[1])
    print("mode", im.mode)
    pal = im.getpalette() if im.mode == "P" else None
    if pal is None:
        print("palette none")
    else:
        ramp = [v for i in range(256) for v in (i, i, i)]
        print("palette", "grey" if pal[:768] == ramp else "other")
    cells = []
    for px in im.getdata():
        cells.extend(px if isinstance(px, tuple) else (px,))
    print("cells", *cells)


def make_tif(out, typ, w, h, nodata, values):
    from osgeo import gdal
    gdal.UseExceptions()
    types = {"Byte": gdal.GDT_Byte, "Int16": gdal.GDT_Int16, "Float32": gdal.GDT_Float32,
             "Float64": gdal.GDT_Float64}
    ds = gdal.GetDriverByName("GTiff").Create(out, w, h, 1, types[typ])
    ds.SetGeoTransform((500000.0, 25.0, 0.0, 4000000.0 + 25.0 * h, 0.0, -25.0))
    band = ds.GetRasterBand(1)
    if nodata != "none":
        band.SetNoDataValue(float(nodata))
    import struct
    fmt = {"Byte": "B", "Int16": "h", "Float32": "f", "Float64": "d"}[typ]
    conv = float if typ.startswith("Float") else int
    band.WriteRaster(0, 0, w, h, struct.pack("<%d%s" % (w * h, fmt), *[conv(v) for v in values]))
    ds = None
    # What GDAL reads back from it, so that the caller needs no second start.
    ds = gdal.Open(out)
    arr = ds.GetRasterBand(1).ReadAsArray()
    print("tif:" + out, *[repr(float(v)) for v in arr.flatten().tolist()])


def make_pil_bmp(out, w, h, values):
    from PIL import Image
    im = Image.new("L", (w, h))
    im.putdata([int(v) for v in values])
    im.save(out, format="BMP")


def tif_info(path):
    from osgeo import gdal, osr
    gdal.UseExceptions()
    ds = gdal.Open(path)
    print("file", path)
    print("driver", ds.GetDriver().ShortName)
    print("size", ds.RasterXSize, ds.RasterYSize)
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
    print("cells", *[repr(float(v)) for v in band.ReadAsArray().flatten().tolist()])


def json_lines(path):
    def flatten(prefix, v):
        if isinstance(v, dict):
            for k, x in v.items():
                flatten(prefix + [k], x)
        elif isinstance(v, list):
            for k, x in enumerate(v):
                flatten(prefix + [str(k)], x)
        else:
            print(".".join(prefix), repr(v) if isinstance(v, float) else json.dumps(v))
    print("file", path)
    with open(path) as f:
        flatten([], json.load(f))


def main(argv):
    # Several commands in one start (GDAL's import is the slow part): separated by "::".
    if "::" in argv:
        at = argv.index("::")
        main(argv[:at])
        main([argv[0]] + argv[at + 1:])
        return
    cmd = argv[1]
    if cmd == "gdal":
        gdal_info(argv[2], len(argv) > 3 and argv[3] == "float64")
    elif cmd == "pil":
        pil_info(argv[2])
    elif cmd == "tif":
        make_tif(argv[2], argv[3], int(argv[4]), int(argv[5]), argv[6], argv[7:])
    elif cmd == "pilbmp":
        make_pil_bmp(argv[2], int(argv[3]), int(argv[4]), argv[5:])
    elif cmd == "tifinfo":
        tif_info(argv[2])
    elif cmd == "json":
        json_lines(argv[2])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)
