"""The Processing algorithms: one per command of the new_talvex command line, made from two
tables. OPTIONS holds one row per option of the command line (an option is added by adding
its row); COMMANDS one entry per command, with the results it makes."""
import html
import json
import os
import shlex
from collections import namedtuple

from qgis.PyQt.QtCore import QUrl
from qgis.core import (QgsMapLayerType, QgsProcessing, QgsProcessingAlgorithm, QgsProcessingContext,
                       QgsProcessingException, QgsProcessingOutputFile, QgsProcessingOutputNumber,
                       QgsProcessingOutputRasterLayer, QgsProcessingOutputVectorLayer, QgsProcessingParameterBoolean,
                       QgsProcessingParameterEnum, QgsProcessingParameterFolderDestination,
                       QgsProcessingParameterMapLayer, QgsProcessingParameterNumber,
                       QgsProcessingParameterRasterDestination, QgsProcessingParameterRasterLayer,
                       QgsProcessingParameterString, QgsProcessingUtils, QgsProviderRegistry, QgsRasterLayer)

from . import runner, styles

PROGRAM_SETTING = "NEW_TALVEX_PROGRAM"
PLUGIN_DIR = os.path.dirname(os.path.abspath(__file__))
README_SECTION = "using-it-from-qgis"


# --- types of option: the Processing parameter of a row, and its command-line arguments ---

class Raster:
    """A raster that the program opens with GDAL: the layer's file (or GDAL's name for it)."""

    def parameter(self, row):
        return QgsProcessingParameterRasterLayer(row.name, row.label, defaultValue=row.default)

    def arguments(self, row, alg, parameters, context):
        layer = alg.parameterAsRasterLayer(parameters, row.name, context)
        if layer is None:
            raise QgsProcessingException("{}: no raster layer given".format(row.name))
        return self.layer_arguments(row, layer)

    @staticmethod
    def layer_arguments(row, layer):
        if layer.providerType() != "gdal":
            raise QgsProcessingException(
                "{}: the layer '{}' is not a raster file that GDAL reads (its provider is {}): save it as a "
                "GeoTIFF first (Export > Save As) and give that file".format(row.name, layer.name(),
                                                                            layer.providerType()))
        parts = QgsProviderRegistry.instance().decodeUri("gdal", layer.source())
        path = parts.get("path", "")
        plain = os.path.isfile(path) and not parts.get("layerName") and not parts.get("openOptions")
        return [row.option + "=" + (os.path.abspath(path) if plain else layer.source())]


class MapLayer(Raster):
    """A raster, as Raster, or a layer of `features` (lines, polygons: the Processing type
    `vector_type`) in a file that GDAL opens (QGIS's ogr provider): the network, the zones. A
    layer of a file of several passes its name as the option of the row `layer_row`
    (--network-layer, --zone-layer), unless that row names one; naming another is refused."""

    def __init__(self, vector_type, features, layer_row):
        self.vector_type, self.features, self.layer_row = vector_type, features, layer_row

    def parameter(self, row):
        return QgsProcessingParameterMapLayer(row.name, row.label, defaultValue=row.default,
                                              types=[QgsProcessing.TypeRaster, self.vector_type])

    def arguments(self, row, alg, parameters, context):
        layer = alg.parameterAsLayer(parameters, row.name, context)
        if layer is None:
            raise QgsProcessingException("{}: no raster or layer of {} given".format(row.name, self.features))
        if isinstance(layer, QgsRasterLayer):
            return self.layer_arguments(row, layer)
        if layer.type() != QgsMapLayerType.VectorLayer or layer.providerType() != "ogr":
            raise QgsProcessingException(
                "{}: the layer '{}' is not a file of {} that GDAL reads (its provider is {}): save it as a "
                "GeoPackage first (Export > Save Features As) and give that file".format(
                    row.name, layer.name(), self.features, layer.providerType()))
        if layer.subsetString():
            raise QgsProcessingException(
                "{}: the layer '{}' has a filter ({}), which new_talvex would not apply: save the features it shows "
                "as a file of their own (Export > Save Features As) and give that file".format(
                    row.name, layer.name(), layer.subsetString()))
        parts = QgsProviderRegistry.instance().decodeUri("ogr", layer.source())
        path = parts.get("path", "")
        arguments = [row.option + "=" + (os.path.abspath(path) if os.path.exists(path) else path)]
        named = parts.get("layerName")
        layer_row = next(r for r in OPTIONS if r.name == self.layer_row)
        asked = alg.parameterAsString(parameters, layer_row.name, context)
        if named and asked and named != asked:
            raise QgsProcessingException("{0} is {1} but the layer {2} is the layer {3} of {4}: leave {0} empty, or "
                                         "give the file itself".format(layer_row.name, asked, row.name, named, path))
        if named and not asked:
            arguments.append(layer_row.option + "=" + named)
        return arguments


class Text:
    """A name; left empty, it passes no option."""

    def parameter(self, row):
        return QgsProcessingParameterString(row.name, row.label, defaultValue=row.default, optional=True)

    def arguments(self, row, alg, parameters, context):
        value = alg.parameterAsString(parameters, row.name, context)
        return ["{}={}".format(row.option, value)] if value else []


class RasterFile:
    """A raster that the program writes besides its results, when one is asked for (an
    optional destination, a result of the algorithm too)."""

    def parameter(self, row):
        return QgsProcessingParameterRasterDestination(row.name, row.label, defaultValue=row.default, optional=True,
                                                       createByDefault=False)

    def arguments(self, row, alg, parameters, context):
        path = self.path(row, alg, parameters, context)
        return ["{}={}".format(row.option, path)] if path else []

    @staticmethod
    def path(row, alg, parameters, context):
        return alg.parameterAsOutputLayer(parameters, row.name, context) or None


class Whole:
    """A whole number from `low` to `high` (None: no bound); `absent` is the value that
    passes no option (the program's own default)."""

    def __init__(self, low=None, high=None, absent=None):
        self.low, self.high, self.absent = low, high, absent

    def parameter(self, row):
        p = QgsProcessingParameterNumber(row.name, row.label, QgsProcessingParameterNumber.Integer,
                                         defaultValue=row.default)
        if self.low is not None:
            p.setMinimum(self.low)
        if self.high is not None:
            p.setMaximum(self.high)
        return p

    def arguments(self, row, alg, parameters, context):
        value = alg.parameterAsInt(parameters, row.name, context)
        return [] if value == self.absent else ["{}={}".format(row.option, value)]


class Real:
    """A real number of at least `low` and at most `high` (None: no bound)."""

    def __init__(self, low=None, high=None):
        self.low, self.high = low, high

    def parameter(self, row):
        p = QgsProcessingParameterNumber(row.name, row.label, QgsProcessingParameterNumber.Double,
                                         defaultValue=row.default)
        if self.low is not None:
            p.setMinimum(self.low)
        if self.high is not None:
            p.setMaximum(self.high)
        return p

    def arguments(self, row, alg, parameters, context):
        return ["{}={!r}".format(row.option, alg.parameterAsDouble(parameters, row.name, context))]


class Choice:
    """One of the words `values`, given as the word itself (METHOD=quadrants); `absent` is the
    word that passes no option (the program's own default, which some formats refuse)."""

    def __init__(self, *values, absent=None):
        self.values, self.absent = values, absent

    def parameter(self, row):
        return QgsProcessingParameterEnum(row.name, row.label, options=list(self.values), defaultValue=row.default,
                                          usesStaticStrings=True)

    def arguments(self, row, alg, parameters, context):
        value = alg.parameterAsEnumString(parameters, row.name, context)
        return [] if value == self.absent else ["{}={}".format(row.option, value)]


class Flag:
    """An option without a value, given when the box is ticked."""

    def parameter(self, row):
        return QgsProcessingParameterBoolean(row.name, row.label, defaultValue=row.default)

    def arguments(self, row, alg, parameters, context):
        return [row.option] if alg.parameterAsBool(parameters, row.name, context) else []


class Only:
    """An option of `inner`'s type given only where `when(alg, parameters, context)` holds: the
    program refuses it elsewhere (the options of GeoTIFF output with the classic formats)."""

    def __init__(self, inner, when):
        self.inner, self.when = inner, when

    def parameter(self, row):
        return self.inner.parameter(row)

    def arguments(self, row, alg, parameters, context):
        return self.inner.arguments(row, alg, parameters, context) if self.when(alg, parameters, context) else []


def geotiff(alg, parameters, context):
    return alg.parameterAsEnumString(parameters, "FORMAT", context) == "gtiff"


def valid_edges(alg, parameters, context):
    return geotiff(alg, parameters, context) and alg.parameterAsEnumString(parameters, "EDGES", context) == "valid"


# --- the options of the command line --------------------------------------------------------

# commands: the algorithms that have the option (None: every one).
Option = namedtuple("Option", "name option type default label help commands")
DENSITY = ("density",)
ZONES = ("zones",)
WINDOWS = ("density", "riverlength")

OPTIONS = (
    Option("NETWORK", "--network", MapLayer(QgsProcessing.TypeVectorLine, "lines", "NETWORK_LAYER"), None,
           "Drainage network",
           "the drainage network: one band whose cells equal to GREY are channel pixels, ideally one pixel wide; "
           "or a layer of lines, burned onto the DEM's grid", None),
    Option("NETWORK_LAYER", "--network-layer", Text(), "", "Layer of lines of the network",
           "a network of lines only: the layer of its file to burn, when the file holds several (the layer chosen "
           "as NETWORK names its own)", None),
    Option("WRITE_NETWORK", "--write-network", RasterFile(), None, "Burned network",
           "a network of lines only: the network burned onto the DEM's grid, a Byte GeoTIFF of 0 and 255 (not "
           "written when left empty)", None),
    Option("DEM", "--dem", Raster(), None, "DEM on the network's grid",
           "the DEM: same size, geotransform and CRS as the network; square pixels in metres, north up",
           None),
    Option("ZONES", "--zones", MapLayer(QgsProcessing.TypeVectorPolygon, "polygons", "ZONE_LAYER"), None,
           "Zones (raster or polygons)",
           "a raster of whole numbers on the network's grid (nodata: no zone), or a layer of polygons in any CRS: "
           "a cell belongs to the polygon that holds its centre", ZONES),
    Option("ZONE_FIELD", "--zone-field", Text(), "", "Zone field (empty: the feature id)",
           "the attribute that names each polygon's zone: whole numbers or text", ZONES),
    Option("ZONE_LAYER", "--zone-layer", Text(), "", "Zone layer (in a file of several)",
           "the layer of polygons of a file that holds several", ZONES),
    Option("RANGE", "--range", Whole(1), None, "Window range R",
           "1 or more: windows of 2R+1 by 2R+1 pixels", WINDOWS),
    Option("METHOD", "--method", Choice("moving", "quadrants"), "moving", "Method",
           "moving: a window centred on every pixel; quadrants: tiles of 2R by 2R pixels", DENSITY),
    Option("EXAGGERATION", "--exaggeration", Real(0.0), 0.0, "Vertical exaggeration factor",
           "the factor of series 4 and of the exaggerated lengths (0 is taken as 0.0001)", DENSITY + ZONES),
    Option("GREY", "--grey", Whole(0, 255, absent=255), 255, "Grey tone of the channel pixels",
           "0 to 255", None),
    Option("CHANNELS", "--channels", Choice("grey", "nonzero", absent="grey"), "grey", "Channel pixels",
           "grey: the cells of tone GREY; nonzero: every cell that is neither 0 nor nodata (a raster of stream ids, "
           "any band type; GREY then stays 255)", None),
    Option("CORNER_LINKS", "--corner-links", Choice("keep", "drop", absent="keep"), "keep", "Corner links",
           "keep: every two touching network pixels are linked; drop: a diagonal link that closes a three-pixel "
           "corner is left out, so that lengths follow the channels' course", None),
    Option("Z_FACTOR", "--z-factor", Real(0.0), 1.0, "Z factor (DEM units to metres)",
           "multiplies the DEM's values into metres: 0.1 for decimetres, 0.3048 for feet", None),
    Option("NORMALISE", "--normalise", Flag(), False, "Normalised images too",
           "the images normalised to 0-254 (raw and bmp formats only)", DENSITY),
    Option("FORMAT", "--format", Choice("gtiff", "raw", "bmp", "ascii"), "gtiff", "Format of the results",
           "gtiff: Float32 GeoTIFFs of the values, loaded into the project; ascii: ESRI grids, loaded too; "
           "raw, bmp: the classic byte images, not placed on the map, so not loaded", WINDOWS),
    Option("OVERVIEWS", "--overviews", Choice("average", "none", absent="average"), "average",
           "Overviews of the GeoTIFFs",
           "average: internal overviews (each pixel the mean of the values of its block), so that a large "
           "result draws fast; none: no overviews (gtiff format only)", WINDOWS),
    Option("COG", "--cog", Flag(), False, "Cloud-Optimized GeoTIFFs",
           "the GeoTIFFs as Cloud-Optimized GeoTIFFs, for web servers and cloud storage (gtiff format only)", WINDOWS),
    Option("COMPRESS", "--compress", Choice("deflate", "zstd", "lzw", "none", absent="deflate"), "deflate",
           "Compression of the GeoTIFFs",
           "deflate: read everywhere; zstd: a little faster, read by GDAL 2.3 and later; lzw; none (gtiff format "
           "only)", WINDOWS),
    Option("ZLEVEL", "--zlevel", Whole(0, 22, absent=0), 0, "Compression level (0: the codec's default)",
           "deflate 1 to 9, zstd 1 to 22: higher is smaller and slower; 0 takes the codec's default, 1 (gtiff "
           "format only; lzw and none have no levels)", WINDOWS),
    Option("THREADS", "--threads", Whole(0, 1024, absent=0), 0, "Threads (0: every processor)",
           "how many threads the program uses", None),
    Option("EDGES", "--edges", Only(Choice("valid", "nodata"), geotiff), "valid",
           "Windows at the edges (gtiff)",
           "valid: each window is clipped to the raster and taken over its cells with DEM data, so that "
           "windows at the raster's and the basin's edges have values; nodata: a window that leaves the raster "
           "or holds a nodata cell has no value. The classic formats keep their windows", WINDOWS),
    Option("MIN_VALID", "--min-valid", Only(Real(0.0, 1.0), valid_edges), 0.5,
           "Least share of a window's cells with data (EDGES valid)",
           "a window has a value when at least this share of its cells hold DEM data (above 0, at most 1)",
           WINDOWS),
)

# Formats whose results QGIS places on the map by themselves.
LOADED_FORMATS = ("gtiff", "ascii")

# --- the commands and their results -----------------------------------------------------------

# An output of a run: a series of the summary, whose file is loaded as a layer (RASTER); the
# file PREFIX + source, loaded as a layer (VECTOR) or only named (FILE); commands: the
# algorithms that make it (None: every one).
Output = namedtuple("Output", "name kind source description commands", defaults=(None,))
RASTER, VECTOR, FILE = "raster", "vector", "file"
Command = namedtuple("Command", "algorithm command title about outputs")

COMMANDS = (
    Command("density", "density", "Dissection density",
            "Dissection density of a drainage network over its DEM: river length per area in windows of "
            "2R+1 by 2R+1 pixels, either a window centred on every pixel (moving) or one window per tile of "
            "2R by 2R pixels (quadrants). Windows are clipped to the raster and taken over their cells with "
            "DEM data, and have a value when at least MIN_VALID of their cells hold data (EDGES valid); with "
            "EDGES nodata a window that leaves the raster or holds a nodata cell has none.",
            (Output("TALVEX1", RASTER, "talvex1", "share of channel pixels in the window (percent)"),
             Output("TALVEX2", RASTER, "talvex2", "2D river length per area (km per km²): the dissection density"),
             Output("TALVEX3", RASTER, "talvex3", "3D river length per area (km per km²), over the relief"),
             Output("TALVEX4", RASTER, "talvex4",
                    "exaggerated 3D river length per area (km per km²), the relief raised by EXAGGERATION"))),
    Command("riverlength", "river-length", "River-length statistics",
            "River-length statistics of a drainage network over its DEM: how much longer the river is over "
            "the relief than in plan, in windows of 2R+1 by 2R+1 pixels. Ratios are the percentage by which "
            "the 3D length exceeds the 2D length, plus 1: 1 is flat, 11 is 10 % longer.",
            (Output("RIVER_LENGTH1", RASTER, "river_length1",
                    "local ratio of each network pixel: 3D over 2D length in its window (percent + 1)"),
             Output("RIVER_LENGTH2", RASTER, "river_length2",
                    "global ratio of each pixel: the mean local ratio of the network pixels around it "
                    "(percent + 1)"))),
    Command("zones", "zones", "River length by zone",
            "River length and drainage density zone by zone (sub-basins, geological units, land cover): for "
            "every zone its area, its channel pixels, its 2D, 3D and exaggerated river length and its drainage "
            "density. Each pixel carries half of each of its links, so a link across a zone boundary counts half "
            "in each zone, and the zones with what lies in no zone make the whole network, nothing lost at the "
            "boundaries: run it on the whole DEM rather than on clipped basins.",
            (Output("ZONES_TABLE", FILE, "_zones.csv",
                    "the table, one row per zone: zone, area_km2, basin_pixels, network_pixels, length_2d_m, "
                    "length_3d_m, length_exag_m, excess_3d_percent, drainage_density_km_per_km2 (CSV)"),
             Output("ZONES_LAYER", VECTOR, "_zones.gpkg",
                    "polygon zones only: the polygons with the table's columns (GeoPackage), coloured by drainage "
                    "density"))),
)

# The outputs of every command.
COMMON = (Output("SUMMARY", FILE, "_summary.json", "summary of the run, every figure (JSON)"),
          Output("INFO", FILE, "_info.txt", "information file of the run", WINDOWS))

# The summary's main figures, numeric outputs named by their keys in capitals.
FIGURES = (("area_km2", "area of the basin: cells of the DEM with data (km²)"),
           ("length_2d_m", "2D length of the network (m)"),
           ("length_3d_m", "3D length of the network over the relief (m)"),
           ("drainage_density_km_per_km2", "drainage density: 2D length per area (km per km²)"),
           ("excess_3d_percent", "by how much the 3D length exceeds the 2D length (percent)"))


def readme():
    """The README installed with the program (its section on QGIS explains these tools)."""
    for prefix in runner.install_prefixes(PLUGIN_DIR):
        path = os.path.join(prefix, "share", "doc", "new_talvex", "README.md")
        if os.path.isfile(path):
            return path
    return None


class TalvexAlgorithm(QgsProcessingAlgorithm):
    """A command of the command line, run as a Processing algorithm."""

    def __init__(self, command):
        super().__init__()
        self.command = command

    def createInstance(self):
        return TalvexAlgorithm(self.command)

    def name(self):
        return self.command.algorithm

    def displayName(self):
        return self.command.title

    def options(self):
        return [row for row in OPTIONS if row.commands is None or self.command.algorithm in row.commands]

    def outputs(self):
        return tuple(out for out in self.command.outputs + COMMON
                     if out.commands is None or self.command.algorithm in out.commands)

    def shortHelpString(self):
        items = "".join("<li><b>{}</b> ({}): {}</li>".format(row.name, row.option, html.escape(row.help))
                        for row in self.options())
        items += ("<li><b>OUTPUT_FOLDER</b>, <b>PREFIX</b>: the results are OUTPUT_FOLDER/PREFIX_..., e.g. "
                  "basin_summary.json</li>")
        results = "".join("<li><b>{}</b>: {}</li>".format(out.name, html.escape(out.description))
                          for out in self.outputs())
        results += "".join("<li><b>{}</b>: {}</li>".format(key.upper(), html.escape(text)) for key, text in FIGURES)
        where = readme()
        link = ("<p>More in the README, section \"Using it from QGIS\": <a href=\"{0}\">{1}</a></p>".format(
            self.helpUrl(), html.escape(where)) if where else
            "<p>More in the README of new_talvex, section \"Using it from QGIS\".</p>")
        return ("<p>{}</p><p>Runs the new_talvex command line: <code>new_talvex {} ...</code></p>"
                "<h3>Parameters</h3><ul>{}</ul><h3>Results</h3><ul>{}</ul>{}").format(
                    html.escape(self.command.about), self.command.command, items, results, link)

    def helpUrl(self):
        where = readme()
        return QUrl.fromLocalFile(where).toString() + "#" + README_SECTION if where else ""

    def initAlgorithm(self, config=None):
        for row in self.options():
            p = row.type.parameter(row)
            p.setHelp(row.help)
            self.addParameter(p)
        self.addParameter(QgsProcessingParameterFolderDestination("OUTPUT_FOLDER", "Output folder"))
        self.addParameter(QgsProcessingParameterString("PREFIX", "Name prefix of the results", defaultValue="basin"))
        kinds = {RASTER: QgsProcessingOutputRasterLayer, VECTOR: QgsProcessingOutputVectorLayer,
                 FILE: QgsProcessingOutputFile}
        for out in self.outputs():
            self.addOutput(kinds[out.kind](out.name, out.description))
        for key, text in FIGURES:
            self.addOutput(QgsProcessingOutputNumber(key.upper(), text))

    def checkParameterValues(self, parameters, context):
        prefix = self.parameterAsString(parameters, "PREFIX", context)
        if not prefix or prefix in (".", "..") or "/" in prefix or os.sep in prefix:
            return False, ("PREFIX '{}' is not a plain name: give a name such as basin1, without '/'; the "
                           "folder is OUTPUT_FOLDER".format(prefix))
        return super().checkParameterValues(parameters, context)

    def canExecute(self):
        try:
            self.program()
        except QgsProcessingException as e:
            return False, str(e)
        return True, ""

    def program(self):
        from processing.core.ProcessingConfig import ProcessingConfig
        try:
            return runner.find_program(ProcessingConfig.getSetting(PROGRAM_SETTING), PLUGIN_DIR)
        except runner.NotFound as e:
            raise QgsProcessingException(str(e))

    def processAlgorithm(self, parameters, context, feedback):
        program = self.program()
        folder = self.parameterAsString(parameters, "OUTPUT_FOLDER", context)
        prefix = self.parameterAsString(parameters, "PREFIX", context)
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as e:
            raise QgsProcessingException("cannot make the output folder {}: {}".format(folder, e.strerror or e))
        output = os.path.join(folder, prefix)
        argv = [program, self.command.command]
        for row in self.options():
            argv += row.type.arguments(row, self, parameters, context)
        argv += ["--output=" + output] + runner.progress_arguments(program)
        feedback.pushCommandInfo(" ".join(shlex.quote(a) for a in argv))

        try:
            outcome = runner.run(argv, feedback.setProgress, feedback.pushWarning, feedback.pushInfo,
                                 feedback.isCanceled)
        except OSError as e:
            raise QgsProcessingException("cannot start {}: {}; check the new_talvex program set in Processing's "
                                         "options, or reinstall it".format(program, e.strerror or e))
        if outcome.cancelled and outcome.status == 143:
            raise QgsProcessingException("new_talvex was cancelled (status 143); it leaves no unfinished file of "
                                         "{}_*".format(output))
        if outcome.cancelled:
            raise QgsProcessingException("new_talvex was cancelled but did not end on SIGTERM (status {}): the "
                                         "files {}_* may be unfinished, remove them".format(outcome.status, output))
        if outcome.status != 0:
            cause = "status {}".format(outcome.status) if outcome.status > 0 else "signal {}".format(-outcome.status)
            raise QgsProcessingException(outcome.message() or "new_talvex failed ({}) without a message".format(cause))
        for line in outcome.errors:
            feedback.pushInfo(line)
        return self.results(output, folder, parameters, context, feedback)

    def results(self, output, folder, parameters, context, feedback):
        """The outputs of a finished run, read from its summary; its result layers are loaded
        into the project when the algorithm ends, each with its style."""
        summary_path = output + "_summary.json"
        try:
            with open(summary_path, encoding="utf-8") as f:
                summary = json.load(f)
        except (OSError, ValueError) as e:
            raise QgsProcessingException("new_talvex ended without error, but its summary {} cannot be read: {}"
                                         .format(summary_path, e))
        results = {"OUTPUT_FOLDER": folder}
        for row in self.options():
            if isinstance(row.type, RasterFile):
                results[row.name] = row.type.path(row, self, parameters, context)
        for key, _ in FIGURES:
            results[key.upper()] = summary.get(key)
        series = {s.get("name"): s for s in summary.get("series", [])}
        fmt = summary.get("parameters", {}).get("format", "gtiff")
        for out in self.outputs():
            found = series.get(out.source, {}) if out.kind == RASTER else {}
            path = found.get("file") if out.kind == RASTER else output + out.source
            if out.kind == VECTOR and not os.path.isfile(path):
                path = None  # a layer the run does not make (zones from a raster)
            results[out.name] = path
            if out.kind == FILE or not path or not os.path.isfile(path):
                continue
            if out.kind == RASTER and fmt not in LOADED_FORMATS:
                feedback.pushInfo("{} is not loaded: the {} format is not placed on the map".format(path, fmt))
                continue
            hint = QgsProcessingUtils.LayerHint.Raster if out.kind == RASTER else QgsProcessingUtils.LayerHint.Vector
            # What the file says it holds (its band's description), else what the summary says.
            what = (styles.band_description(path) if out.kind == RASTER else "") or found.get("quantity")
            details = QgsProcessingContext.LayerDetails(styles.layer_name(path, what), context.project(), out.name,
                                                        hint)
            # The name holds the file's, so it overrides Processing's "use the file name" setting.
            details.forceName = True
            details.setPostProcessor(styles.post_processor(path, found.get("quantity"), found.get("unit")))
            context.addLayerToLoadOnCompletion(path, details)
        return results
