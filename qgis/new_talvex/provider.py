"""The Processing provider new_talvex: its algorithms and its setting (the program's path)."""
import os

from qgis.PyQt.QtGui import QIcon
from qgis.core import QgsProcessingProvider

from .algorithms import COMMANDS, PLUGIN_DIR, PROGRAM_SETTING, TalvexAlgorithm


class NewTalvexProvider(QgsProcessingProvider):

    def id(self):
        return "new_talvex"

    def name(self):
        return "new_talvex"

    def longName(self):
        return "new_talvex: terrain analysis of drainage networks"

    def icon(self):
        return QIcon(os.path.join(PLUGIN_DIR, "icon.svg"))

    def load(self):
        from processing.core.ProcessingConfig import ProcessingConfig, Setting
        ProcessingConfig.settingIcons[self.name()] = self.icon()
        ProcessingConfig.addSetting(Setting(
            self.name(), PROGRAM_SETTING, "new_talvex program", "", valuetype=Setting.FILE,
            placeholder="empty: new_talvex beside this plugin's install prefix, else on PATH"))
        ProcessingConfig.readSettings()
        self.refreshAlgorithms()
        return True

    def unload(self):
        from processing.core.ProcessingConfig import ProcessingConfig
        ProcessingConfig.removeSetting(PROGRAM_SETTING)

    def loadAlgorithms(self):
        for command in COMMANDS:
            self.addAlgorithm(TalvexAlgorithm(command))
