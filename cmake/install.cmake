# Installation: the program and its manual page in the usual places under the prefix
# (cmake --install BUILD [--prefix DIR]).
include(GNUInstallDirs)
install(TARGETS new_talvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../man/new_talvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
