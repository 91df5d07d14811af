"""The plugin: registers the provider with Processing, in QGIS (initGui) and in
qgis_process (initProcessing)."""
from qgis.core import QgsApplication

from .provider import NewTalvexProvider


class NewTalvexPlugin:

    def __init__(self, iface):
        self.iface = iface
        self.provider = None

    def initProcessing(self):
        if self.provider is None:
            self.provider = NewTalvexProvider()
            QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):
        self.initProcessing()

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
