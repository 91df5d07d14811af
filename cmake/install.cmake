# Installation: the program, its manual page and the bundled examples in the usual places under
# the prefix (cmake --install BUILD [--prefix DIR]).
include(GNUInstallDirs)
install(TARGETS new_talvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The command line's program, which new_talvex runs when it is given arguments.
install(TARGETS new_talvex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/new_talvex)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../man/new_talvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The bundled example basin and its answers files, for the manual page's examples.
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The QGIS plugin (Processing provider new_talvex) in share/new_talvex/qgis/new_talvex, which
# QGIS loads from there through QGIS_PLUGINPATH; and the same folder as a zip, with the
# folder at its root, for QGIS's Plugins > Install from ZIP. Both record the prefix, so that
# a copy of the plugin in a QGIS profile still finds PREFIX/bin/new_talvex.
set(TALVEX_QGIS_DIR ${CMAKE_INSTALL_DATADIR}/new_talvex/qgis)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../qgis/new_talvex DESTINATION ${TALVEX_QGIS_DIR}
        PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE)
# The README, which the algorithms' help links to.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(CODE "
  set(qgis_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TALVEX_QGIS_DIR}\")
  file(WRITE \"\${qgis_dir}/new_talvex/install_prefix.txt\" \"\${CMAKE_INSTALL_PREFIX}\\n\")
  file(REMOVE \"\${qgis_dir}/new_talvex.zip\")
  execute_process(COMMAND \${CMAKE_COMMAND} -E tar cf new_talvex.zip --format=zip new_talvex
                  WORKING_DIRECTORY \"\${qgis_dir}\" RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR \"cannot make \${qgis_dir}/new_talvex.zip\")
  endif()
  message(STATUS \"Installing: \${qgis_dir}/new_talvex.zip\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${qgis_dir}/new_talvex/install_prefix.txt\" \"\${qgis_dir}/new_talvex.zip\")
")
