"""The style of a result layer once Processing has loaded it: the QGIS style file (.qml)
beside the result when there is one (the program writes one beside each GeoTIFF), else a
sequential colour ramp over the file's own range with no-value cells transparent and the
unit in the legend; a layer of zones gets the ramp over its drainage density, in classes,
zones without a value not drawn.

Processing loads result layers without their default style (3.22 reads no same-name .qml
when it loads an output), so the .qml is applied here."""
import math
import os

from qgis.PyQt.QtGui import QColor
from qgis.core import (QgsBasicNumericFormat, QgsClassificationEqualInterval, QgsColorRampLegendNodeSettings,
                       QgsColorRampShader, QgsGradientColorRamp, QgsGradientStop, QgsGraduatedSymbolRenderer,
                       QgsProcessingLayerPostProcessorInterface, QgsRasterBandStats, QgsRasterLayer, QgsRasterShader,
                       QgsSingleBandPseudoColorRenderer, QgsSymbol, QgsVectorLayer)

# Viridis, dark for the smallest values, yellow for the largest: ordered in lightness and
# readable by colour-blind users.
RAMP = ("#440154", "#3b528b", "#21918c", "#5ec962", "#fde725")
CLASSES = 5
SIGNIFICANT_DIGITS = 4
# The figure a layer of zones is coloured by, and its unit.
ZONE_FIGURE = ("drainage_density_km_per_km2", "km/km²")


def band_description(path):
    """The description of the first band of a raster file ("2D river length per area"), "" when
    it has none or GDAL cannot read it."""
    try:
        from osgeo import gdal
        ds = gdal.OpenEx(path, gdal.OF_RASTER)
        return (ds.GetRasterBand(1).GetDescription() or "").strip() if ds is not None else ""
    except Exception:  # noqa: BLE001 - a name without it is still a name
        return ""


def style_file(path):
    """The .qml a result would carry: same name, extension .qml."""
    return os.path.splitext(path)[0] + ".qml"


def layer_name(path, quantity):
    """The file's name, and what it holds up to its first ':' ("2D river length per area")."""
    stem = os.path.splitext(os.path.basename(path))[0]
    return "{} — {}".format(stem, quantity.split(":")[0]) if quantity else stem


def ramp():
    stops = [QgsGradientStop(k / (len(RAMP) - 1), QColor(c)) for k, c in enumerate(RAMP[1:-1], start=1)]
    return QgsGradientColorRamp(QColor(RAMP[0]), QColor(RAMP[-1]), False, stops)


def apply_style(layer, quantity, unit):
    """Styles `layer`; gives 'qml' or 'ramp', the style it got."""
    qml = style_file(layer.source())
    if os.path.isfile(qml):
        _, ok = layer.loadNamedStyle(qml)
        if ok:
            layer.triggerRepaint()
            return "qml"
    if quantity:
        layer.setAbstract("{} ({})".format(quantity, unit) if unit else quantity)
    if isinstance(layer, QgsVectorLayer):
        return zone_style(layer)
    if not isinstance(layer, QgsRasterLayer):
        return "none"
    provider = layer.dataProvider()
    stats = provider.bandStatistics(1, QgsRasterBandStats.Min | QgsRasterBandStats.Max)
    low, high = stats.minimumValue, stats.maximumValue
    if not (math.isfinite(low) and math.isfinite(high) and high >= low):
        low, high = 0.0, 1.0  # no cell with a value
    if high == low:
        high = low + 1.0
    shader = QgsColorRampShader(low, high)
    shader.setColorRampType(QgsColorRampShader.Interpolated)
    shader.setClassificationMode(QgsColorRampShader.EqualInterval)
    shader.setSourceColorRamp(ramp())
    shader.classifyColorRamp(CLASSES, -1)
    suffix = " " + unit.replace("km2", "km²") if unit else ""
    items = shader.colorRampItemList()
    for item in items:
        item.label = "{:.{}g}{}".format(item.value, SIGNIFICANT_DIGITS, suffix)
    shader.setColorRampItemList(items)
    legend = QgsColorRampLegendNodeSettings()
    legend.setUseContinuousLegend(True)
    legend.setSuffix(suffix)
    digits = QgsBasicNumericFormat()
    digits.setRoundingType(QgsBasicNumericFormat.SignificantFigures)
    digits.setNumberDecimalPlaces(SIGNIFICANT_DIGITS)
    digits.setShowTrailingZeros(False)
    legend.setNumericFormat(digits)
    shader.setLegendSettings(legend)
    raster_shader = QgsRasterShader(low, high)
    raster_shader.setRasterShaderFunction(shader)
    renderer = QgsSingleBandPseudoColorRenderer(provider, 1, raster_shader)
    renderer.setClassificationMin(low)
    renderer.setClassificationMax(high)
    layer.setRenderer(renderer)
    layer.triggerRepaint()
    return "ramp"


def zone_style(layer):
    """Colours a layer of zones by its drainage density: the ramp in CLASSES equal intervals
    from its smallest to its largest value; gives 'graduated', or 'none' for a layer without
    that figure."""
    field, unit = ZONE_FIGURE
    if layer.fields().indexOf(field) < 0:
        return "none"
    renderer = QgsGraduatedSymbolRenderer(field)
    renderer.setSourceSymbol(QgsSymbol.defaultSymbol(layer.geometryType()))
    renderer.setSourceColorRamp(ramp())
    renderer.setClassificationMethod(QgsClassificationEqualInterval())
    renderer.updateClasses(layer, CLASSES)
    for k, r in enumerate(renderer.ranges()):
        renderer.updateRangeLabel(k, "{:.{d}g} – {:.{d}g} {}".format(r.lowerValue(), r.upperValue(), unit,
                                                                     d=SIGNIFICANT_DIGITS))
    layer.setRenderer(renderer)
    layer.triggerRepaint()
    return "graduated"


class ResultStyle(QgsProcessingLayerPostProcessorInterface):
    """Styles a result layer when Processing has loaded it into the project."""

    def __init__(self, quantity, unit):
        super().__init__()
        self.quantity, self.unit = quantity, unit

    def postProcessLayer(self, layer, context, feedback):
        apply_style(layer, self.quantity, self.unit)


# Processing keeps only a pointer to a post-processor: these keep the Python objects alive
# until the layer is loaded (one per result file, replaced by the next run's).
_POST_PROCESSORS = {}


def post_processor(path, quantity, unit):
    _POST_PROCESSORS[path] = ResultStyle(quantity, unit)
    return _POST_PROCESSORS[path]
