#!/usr/bin/python3
"""Drives QGIS (PyQGIS, headless) for qgis_provider_test, and prints what it saw as
"key value..." lines.

qgis_check.py PLUGINS install-zip ZIP
    installs a plugin zip into the folder PLUGINS as QGIS's Plugins > Install from ZIP
    does (its root folder is the one holding the shortest metadata.txt); prints "plugin NAME"
qgis_check.py PLUGINS list RASTER
    loads the plugin new_talvex from PLUGINS as QGIS does and prints its algorithms with
    their parameters, outputs, help and the values of a Processing dialog left as it opens
    but for its layers (RASTER, for zones too)
qgis_check.py PLUGINS run ALGORITHM [--cancel-after S] [--qml SERIES]
              [--render OUTPUT PNG TITLE] KEY=VALUE...
    runs the algorithm as the Processing dialog does (results loaded into the project by
    Processing's own post-processing) and prints the log, the outputs and every layer
    loaded; --cancel-after cancels it after S seconds; --qml writes a style file
    OUTPUT_FOLDER/PREFIX_SERIES.qml (a grey renderer) over the program's own once the run
    reports 100 % (every file written, the layers not loaded yet); --render draws the
    layer loaded from the output OUTPUT, with its legend and TITLE, into PNG and prints how
    much of the map is drawn.

The setting "new_talvex program" comes from the variable NEW_TALVEX_PROGRAM_SETTING when
it is set. Runs in QT_QPA_PLATFORM=offscreen with HOME a scratch folder (the profile).
"""
import os
import sys
import threading
import time
import zipfile

sys.path.append("/usr/share/qgis/python/plugins")
sys.path.append("/usr/share/qgis/python")

from qgis.PyQt import sip  # noqa: E402
from qgis.PyQt.QtCore import Qt  # noqa: E402
from qgis.PyQt.QtGui import QImage  # noqa: E402
from qgis.core import (QgsApplication, QgsLayerTreeModel, QgsLayoutExporter, QgsLayoutItemLabel,  # noqa: E402
                       QgsLayoutItemLegend, QgsLayoutItemMap, QgsLayoutPoint, QgsLayoutSize, QgsPrintLayout,
                       QgsProcessingException, QgsProcessingFeedback, QgsProject, QgsRasterLayer,
                       QgsRasterMinMaxOrigin, QgsSettings, QgsSingleBandGrayRenderer, QgsUnitTypes,
                       QgsVectorLayer)


def say(key, *values):
    print(key, *[str(v).replace("\n", " | ") for v in values], flush=True)


def start_qgis():
    QgsApplication.setPrefixPath("/usr", True)
    app = QgsApplication([], True)
    app.initQgis()
    return app


def install_zip(plugins, path):
    from pyplugin_installer.unzip import unzip
    with zipfile.ZipFile(path) as zf:
        metadata = sorted(n for n in zf.namelist() if n.endswith("metadata.txt"))
    name = os.path.split(metadata[0])[0] if metadata else ""
    say("plugin", name or "none")
    if name:
        unzip(path, plugins)


def load_plugin(plugins):
    """The plugin, started the way qgis_process starts a plugin with a Processing provider."""
    setting = os.environ.get("NEW_TALVEX_PROGRAM_SETTING")
    if setting is not None:
        QgsSettings().setValue("Processing/Configuration/NEW_TALVEX_PROGRAM", setting)
    from processing.core.Processing import Processing
    Processing.initialize()
    import qgis.utils
    qgis.utils.plugin_paths = [plugins]
    sys.path.insert(0, plugins)
    qgis.utils.updateAvailablePlugins()
    if not qgis.utils.loadPlugin("new_talvex") or not qgis.utils.startProcessingPlugin("new_talvex"):
        say("plugin", "not-started")
        sys.exit(1)
    say("plugin", "started")
    return QgsApplication.processingRegistry().providerById("new_talvex")


def list_algorithms(provider, raster):
    say("provider", provider.id(), provider.longName())
    for alg in provider.algorithms():
        say("algorithm", alg.id(), alg.displayName())
        say("parameters", alg.id(), *[p.name() for p in alg.parameterDefinitions()])
        say("outputs", alg.id(), *[o.name() for o in alg.outputDefinitions()])
        say("help", alg.id(), alg.shortHelpString())
        say("help-url", alg.id(), alg.helpUrl() or "none")
        say("can-execute", alg.id(), *alg.canExecute())
        # The Processing dialog builds its widgets and, the layers chosen, gives its defaults
        # back as values.
        from processing.gui.AlgorithmDialog import AlgorithmDialog
        dialog = AlgorithmDialog(alg.create())  # the dialog owns the algorithm it shows
        dialog.mainWidget().setParameters({"NETWORK": raster, "DEM": raster, "ZONES": raster})
        values = dialog.createProcessingParameters()
        sip.delete(dialog)  # before QGIS exits, not by the garbage collector afterwards
        say("dialog", alg.id(), *["{}={}".format(k, values[k]) for k in sorted(values)])


class Feedback(QgsProcessingFeedback):
    """Prints what the algorithm tells Processing's dialog; `at_end` is called once, when the
    progress first reaches 100."""

    def __init__(self, at_end=None):
        super().__init__()
        self.at_end = at_end
        self.progressChanged.connect(self.changed)

    def changed(self, p):
        say("progress", round(p, 3))
        if p >= 100 and self.at_end is not None:
            at_end, self.at_end = self.at_end, None
            at_end()

    def pushWarning(self, text):
        say("warning", text)

    def pushInfo(self, text):
        say("info", text)

    def pushCommandInfo(self, text):
        say("command", text)

    def reportError(self, text, fatal=False):
        say("reported-error", text)


def grey_style(path, raster):
    """A style file that differs from the plugin's own (a grey renderer of `raster`)."""
    layer = QgsRasterLayer(raster, "grey")
    layer.setRenderer(QgsSingleBandGrayRenderer(layer.dataProvider(), 1))
    layer.saveNamedStyle(path)


def describe(layer):
    renderer = layer.renderer()
    say("layer", layer.name())
    say("layer-valid", layer.name(), int(layer.isValid()))
    say("layer-source", layer.name(), layer.source())
    say("layer-renderer", layer.name(), renderer.type())
    if isinstance(layer, QgsVectorLayer):
        # A layer of zones: its renderer's classes, fields and features.
        if renderer.type() == "graduatedSymbol":
            say("layer-classes", layer.name(), renderer.classAttribute(), len(renderer.ranges()))
            say("layer-class-label", layer.name(), renderer.ranges()[0].label() if renderer.ranges() else "none")
        say("layer-fields", layer.name(), *[f.name() for f in layer.fields()])
        say("layer-features", layer.name(), layer.featureCount())
        return
    if renderer.type() == "singlebandpseudocolor":
        shader = renderer.shader().rasterShaderFunction()
        say("layer-range", layer.name(), renderer.classificationMin(), renderer.classificationMax())
        say("layer-legend-suffix", layer.name(), shader.legendSettings().suffix().strip())
        say("layer-ramp-items", layer.name(), len(shader.colorRampItemList()))
        # A style read from a file says how its range was found; the plugin's own estimates it.
        origin = renderer.minMaxOrigin().statAccuracy()
        say("layer-range-origin", layer.name(), "exact" if origin == QgsRasterMinMaxOrigin.Exact else "estimated")
    provider = layer.dataProvider()
    say("layer-nodata", layer.name(), int(provider.sourceHasNoDataValue(1) and provider.useSourceNoDataValue(1)),
        provider.sourceNoDataValue(1))
    # The legend as the layers panel shows it: the band's name (with its description), then
    # the ramp.
    project = QgsProject.instance()
    node = project.layerTreeRoot().findLayer(layer.id())
    if node is not None:
        model = QgsLayerTreeModel(project.layerTreeRoot())
        texts = [n.data(Qt.DisplayRole) for n in model.layerLegendNodes(node)]
        say("layer-legend", layer.name(), *[t for t in texts if t])


def render(layer, png, title):
    """The layer as a user sees it, with its legend, in a layout exported to PNG; then how
    much of the map area is drawn (pixels that are not the white page)."""
    project = QgsProject.instance()
    for other in project.mapLayers().values():
        if other.id() != layer.id():
            project.layerTreeRoot().findLayer(other.id()).setItemVisibilityChecked(False)
    layout = QgsPrintLayout(project)
    layout.initializeDefaults()
    page = layout.pageCollection().page(0)
    page.setPageSize(QgsLayoutSize(210, 140, QgsUnitTypes.LayoutMillimeters))
    label = QgsLayoutItemLabel(layout)
    label.setText(title)
    label.setFont(label.font())
    label.attemptMove(QgsLayoutPoint(6, 4))
    label.attemptResize(QgsLayoutSize(198, 10))
    layout.addLayoutItem(label)
    m = QgsLayoutItemMap(layout)
    m.attemptMove(QgsLayoutPoint(6, 16))
    m.attemptResize(QgsLayoutSize(84, 118))
    m.setLayers([layer])
    m.setExtent(layer.extent())
    m.setFrameEnabled(True)
    layout.addLayoutItem(m)
    legend = QgsLayoutItemLegend(layout)
    legend.setLinkedMap(m)
    legend.setTitle("")
    legend.attemptMove(QgsLayoutPoint(96, 16))
    layout.addLayoutItem(legend)
    legend.setAutoUpdateModel(False)
    group = legend.model().rootGroup()
    for node in list(group.findLayers()):
        if node.layerId() != layer.id():
            group.removeLayer(node.layer())
    legend.adjustBoxSize()
    settings = QgsLayoutExporter.ImageExportSettings()
    settings.dpi = 100
    settings.generateWorldFile = False
    settings.exportMetadata = False
    result = QgsLayoutExporter(layout).exportToImage(png, settings)
    say("render", png, int(result == QgsLayoutExporter.Success))
    image = QImage(png)
    frame = m.sizeWithUnits()
    scale = settings.dpi / 25.4
    x0, y0 = int(6 * scale) + 3, int(16 * scale) + 3
    w, h = int(frame.width() * scale) - 6, int(frame.height() * scale) - 6
    drawn, colours = 0, set()
    for y in range(y0, y0 + h, 2):
        for x in range(x0, x0 + w, 2):
            c = image.pixel(x, y) & 0xFFFFFF
            colours.add(c)
            drawn += c != 0xFFFFFF
    say("render-size", image.width(), image.height())
    say("render-drawn", round(drawn / float(len(range(y0, y0 + h, 2)) * len(range(x0, x0 + w, 2))), 3))
    say("render-colours", len(colours))


def run(argv):
    import processing
    alg_id = argv[0]
    cancel_after, qml, shown, png, title = None, None, None, None, ""
    params = {}
    k = 1
    while k < len(argv):
        a = argv[k]
        if a == "--cancel-after":
            cancel_after, k = float(argv[k + 1]), k + 2
        elif a == "--qml":
            qml, k = argv[k + 1], k + 2
        elif a == "--render":
            shown, png, title, k = argv[k + 1], argv[k + 2], argv[k + 3], k + 4
        else:
            key, _, value = a.partition("=")
            params[key] = value
            k += 1
    at_end = None
    if qml:
        def at_end():
            grey_style(os.path.join(params["OUTPUT_FOLDER"], params["PREFIX"] + "_" + qml + ".qml"), params["NETWORK"])
    feedback = Feedback(at_end)
    if cancel_after is not None:
        threading.Timer(cancel_after, feedback.cancel).start()
    started = time.monotonic()
    try:
        results = processing.runAndLoadResults(alg_id, params, feedback=feedback)
        say("status", "ok")
    except QgsProcessingException as e:
        say("status", "error")
        say("error", str(e))
        results = {}
    say("elapsed", round(time.monotonic() - started, 3))
    for key in sorted(results):
        say("output", key, results[key])
    layers = list(QgsProject.instance().mapLayers().values())
    layers.sort(key=lambda layer: layer.name())
    for layer in layers:
        describe(layer)
    for layer in layers:
        if shown and layer.source() == results.get(shown):
            render(layer, png, title)


def main():
    plugins, command = sys.argv[1], sys.argv[2]
    if command == "install-zip":
        install_zip(plugins, sys.argv[3])
        return
    app = start_qgis()
    provider = load_plugin(plugins)
    if command == "list":
        list_algorithms(provider, sys.argv[3])
    else:
        run(sys.argv[3:])
    app.exitQgis()


if __name__ == "__main__":
    main()
