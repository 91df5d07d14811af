"""new_talvex in QGIS Processing: the algorithms new_talvex:density and
new_talvex:riverlength, which run the installed new_talvex command line."""


def classFactory(iface):
    from .plugin import NewTalvexPlugin
    return NewTalvexPlugin(iface)
