# What `make install` puts in place and `make package` packs into a .deb: the programs,
# the desktop entry with its icon and AppStream metadata, the man pages, shell
# completion and the example flows. The version is project()'s, nowhere else.
include(GNUInstallDirs)

set(TULVAR_APP_ID "com.mervale.Tulvar")

install(TARGETS tulvar-run tulvar-serve RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TULVAR_DESKTOP)
  install(TARGETS tulvar RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${CMAKE_SOURCE_DIR}/data/${TULVAR_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${CMAKE_SOURCE_DIR}/data/${TULVAR_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
  install(FILES "${CMAKE_SOURCE_DIR}/data/icons/${TULVAR_APP_ID}.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES "${CMAKE_SOURCE_DIR}/data/icons/${size}/${TULVAR_APP_ID}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
  endforeach()
endif()

# Man pages: the version filled in, then compressed as Debian wants them.
set(man_pages "")
foreach(page tulvar tulvar-serve tulvar-run)
  configure_file("${CMAKE_SOURCE_DIR}/man/${page}.1.in" "${CMAKE_BINARY_DIR}/man/${page}.1" @ONLY)
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/man/${page}.1.gz"
                     COMMAND gzip -9nc "${CMAKE_BINARY_DIR}/man/${page}.1" > "${CMAKE_BINARY_DIR}/man/${page}.1.gz"
                     DEPENDS "${CMAKE_BINARY_DIR}/man/${page}.1" VERBATIM)
  list(APPEND man_pages "${CMAKE_BINARY_DIR}/man/${page}.1.gz")
endforeach()
# The package's changelog, compressed the same way (a native package: changelog.gz).
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/man/changelog.gz"
                   COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/data/debian/changelog" > "${CMAKE_BINARY_DIR}/man/changelog.gz"
                   DEPENDS "${CMAKE_SOURCE_DIR}/data/debian/changelog" VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${man_pages} "${CMAKE_BINARY_DIR}/man/changelog.gz")
install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

install(FILES "${CMAKE_SOURCE_DIR}/data/completion/tulvar-run"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/examples/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
install(FILES "${CMAKE_SOURCE_DIR}/data/debian/copyright" "${CMAKE_BINARY_DIR}/man/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# make package: tulvar_<version>_<arch>.deb, its dependencies read off the binaries.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tulvar")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(CPACK_PACKAGE_CONTACT "Tulvar maintainers <maintainers@mervale.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "workbench for chaining and bulk-testing HTTP API calls")
# The first line of the Debian description is the summary above; this is the rest.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Tulvar draws a flow of HTTP requests on a canvas and runs it: responses feed\n"
       "the next request, JSON is built from earlier responses, routes are chosen by\n"
       "conditions, branches run side by side, and loops repeat part of the flow over\n"
       "lists of values as a bulk test with timing statistics. Python code can run as\n"
       "a step. tulvar-run runs the same flows headless, for CI.")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Python nodes need an interpreter; every other node works without one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
include(CPack)
