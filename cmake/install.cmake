# Installation: the program, its manual page and the bundled examples in the usual places under
# the prefix (cmake --install BUILD [--prefix DIR]).
include(GNUInstallDirs)
install(TARGETS new_talvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The command line's program, which new_talvex runs when it is given arguments.
install(TARGETS new_talvex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/new_talvex)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../man/new_talvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The bundled example basin and its answers files, for the manual page's examples.
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
