# `cmake --install` (and `make install`): the program, the chart, tidy and
# query tools and their manual pages, in the usual GNU places under CMAKE_INSTALL_PREFIX.
include(GNUInstallDirs)

install(TARGETS morvel morvel-tidy morvel-query RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/morvel-plot DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/morvel.1 ${CMAKE_SOURCE_DIR}/doc/morvel-plot.1
              ${CMAKE_SOURCE_DIR}/doc/morvel-tidy.1 ${CMAKE_SOURCE_DIR}/doc/morvel-query.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
