# Installation and desktop integration: the executable, its help page, the desktop entry and
# the icons; and the help page beside the built executable, where the help command looks first.
include(GNUInstallDirs)

set(QUARLEN_HELP_PAGE ${PROJECT_SOURCE_DIR}/resources/help/Quarlen.html)
set(QUARLEN_ICON_SIZES 16 24 32 48 64 128 256)
set(QUARLEN_ICON_DIR ${PROJECT_BINARY_DIR}/icons)

if(TARGET quarlen_icon_render)
    set(icon_files)
    foreach(size IN LISTS QUARLEN_ICON_SIZES)
        list(APPEND icon_files ${QUARLEN_ICON_DIR}/${size}x${size}/apps/quarlen.png)
    endforeach()
    # Leak checking is off for the helper: a sanitized build must not fail on Qt's caches.
    add_custom_command(OUTPUT ${icon_files}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                $<TARGET_FILE:quarlen_icon_render> ${QUARLEN_ICON_DIR} ${QUARLEN_ICON_SIZES}
        DEPENDS quarlen_icon_render
        COMMENT "Rendering the application icons"
        VERBATIM)
    add_custom_target(quarlen_icons ALL DEPENDS ${icon_files})
endif()

if(TARGET quarlen)
    # The page beside the built executable. A POST_BUILD step would have to live in the app's
    # own CMakeLists (CMake 3.25 ties it to the target's directory), so a small target that
    # the app depends on copies it instead; it runs on every build and copies only changes.
    add_custom_target(quarlen_help
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:quarlen>/help
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUARLEN_HELP_PAGE}
                $<TARGET_FILE_DIR:quarlen>/help/Quarlen.html
        VERBATIM)
    add_dependencies(quarlen quarlen_help)

    install(TARGETS quarlen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${QUARLEN_HELP_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/quarlen/help)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/quarlen.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    if(TARGET quarlen_icons)
        add_dependencies(quarlen quarlen_icons)
        foreach(size IN LISTS QUARLEN_ICON_SIZES)
            install(FILES ${QUARLEN_ICON_DIR}/${size}x${size}/apps/quarlen.png
                    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        endforeach()
    endif()
endif()

# Wireshark's extcap launcher: Wireshark runs every program of its extcap folders; the launcher
# hands the calls to the executable, which answers them itself. One beside the build for tests
# and a personal folder, one for the system folder when installed.
if(TARGET quarlen)
    set(QUARLEN_EXTCAP_DIR ${CMAKE_INSTALL_LIBDIR}/wireshark/extcap CACHE STRING
        "Wireshark's extcap folder, below the prefix")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/extcap/quarlen
         CONTENT "#!/bin/sh\n# Wireshark's extcap interface \"Quarlen\"\nexec \"$<TARGET_FILE:quarlen>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/extcap-install/quarlen
         CONTENT "#!/bin/sh\n# Wireshark's extcap interface \"Quarlen\"\nexec ${CMAKE_INSTALL_FULL_BINDIR}/quarlen \"$@\"\n")
    install(PROGRAMS ${PROJECT_BINARY_DIR}/extcap-install/quarlen DESTINATION ${QUARLEN_EXTCAP_DIR})
endif()
