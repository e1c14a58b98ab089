# The Debian package (CPack's DEB generator; scripts/package.sh runs it): what the install rules
# put in place, the package's documents, and dependencies named by dpkg-shlibdeps from the
# libraries the executable links.
include(GNUInstallDirs)

# cpack installs what was built and builds nothing: the test suite packages its own tree while
# other tests run its executables, which a rebuild would relink under them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Debian wants the changelog compressed with -9n (no time stamp, so the package is reproducible).
set(QUARLEN_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${QUARLEN_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9nc '${PROJECT_SOURCE_DIR}/packaging/changelog' > '${QUARLEN_CHANGELOG}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
add_custom_target(quarlen_changelog ALL DEPENDS ${QUARLEN_CHANGELOG})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QUARLEN_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarlen) # the package's name, not the project's

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarlen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Hollowfen <support@hollowfen.example>")
set(CPACK_PACKAGE_VENDOR Hollowfen)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCP/IP communication debugger")
set(CPACK_PACKAGE_DESCRIPTION
    "Quarlen stands in for one side of a TCP or UDP conversation with a device
under test: a server with up to 1000 numbered client channels, or a client,
over plain TCP, TLS or UDP. Every received byte is kept per channel and shown
in hexadecimal, decimal or ASCII. It keeps a coloured communication log, plays
devices by response rules and custom sends, records every stream as pcapng
(live in Wireshark through its extcap interface, Quarlen), and runs headless
for automated tests of client software.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://hollowfen.example/quarlen/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Japanese font the editors are drawn in, Tahoma's stand-in for the log, Qt's own Japanese
# dialog texts; Wireshark for the live capture.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, fonts-wine, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wireshark | tshark")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
