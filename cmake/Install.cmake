# Installation and desktop integration: the executable, its help page, the desktop entry and
# the icons; and the help page beside the built executable, where the help command looks first.
include(GNUInstallDirs)

set(QUARLEN_HELP_PAGE ${PROJECT_SOURCE_DIR}/resources/help/Quarlen.html)
set(QUARLEN_HELP_PAGE_EN ${PROJECT_SOURCE_DIR}/resources/help/Quarlen.en.html) # the English one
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
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUARLEN_HELP_PAGE} ${QUARLEN_HELP_PAGE_EN}
                $<TARGET_FILE_DIR:quarlen>/help/
        VERBATIM)
    add_dependencies(quarlen quarlen_help)

    install(TARGETS quarlen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${QUARLEN_HELP_PAGE} ${QUARLEN_HELP_PAGE_EN} DESTINATION ${CMAKE_INSTALL_DATADIR}/quarlen/help)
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
# hands the calls to the executable, which answers them itself. One beside the build (for tests
# and to copy into a personal extcap folder), and one written at install time for the prefix
# installed to (a package's is /usr whatever the build was configured with).
if(TARGET quarlen)
    if(CMAKE_LIBRARY_ARCHITECTURE)
        set(extcap_default lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/extcap) # Debian's Wireshark
    else()
        set(extcap_default ${CMAKE_INSTALL_LIBDIR}/wireshark/extcap)
    endif()
    set(QUARLEN_EXTCAP_DIR ${extcap_default} CACHE STRING "Wireshark's extcap folder, below the prefix")
    set(launcher_head "#!/bin/sh\n# Wireshark's extcap interface Quarlen\n")
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/extcap/quarlen
         CONTENT "${launcher_head}exec \"$<TARGET_FILE:quarlen>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    install(CODE "
        set(launcher \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUARLEN_EXTCAP_DIR}/quarlen\")
        message(STATUS \"Installing: \${launcher}\")
        file(WRITE \${launcher} \"${launcher_head}exec \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quarlen \\\"\$@\\\"\\n\")
        file(CHMOD \${launcher} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
             WORLD_READ WORLD_EXECUTE)")

    # The examples, the AppStream metainfo, and the man page made from --help (help2man).
    install(FILES ${PROJECT_SOURCE_DIR}/examples/modbusDevice.qrp ${PROJECT_SOURCE_DIR}/examples/httpResponder.qrp
            ${PROJECT_SOURCE_DIR}/examples/scpiInstrument.qrp ${PROJECT_SOURCE_DIR}/examples/README.md
            DESTINATION ${CMAKE_INSTALL_DATADIR}/quarlen/examples)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/quarlen.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME example.hollowfen.Quarlen.metainfo.xml)
    find_program(QUARLEN_HELP2MAN help2man)
    if(QUARLEN_HELP2MAN)
        # English in man1, Japanese in ja/man1; --lang so that a saved choice changes neither.
        # help2man's own locale must be UTF-8 for the Japanese texts; the pages' names come from
        # include files (its --name option mangles them).
        set(man_pages)
        foreach(lang en ja)
            set(man ${PROJECT_BINARY_DIR}/man/${lang}/quarlen.1)
            add_custom_command(OUTPUT ${man}.gz
                COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/${lang}
                COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${QUARLEN_HELP2MAN} -L C.UTF-8
                        --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
                        "--help-option=--lang ${lang} --help"
                        --include=${PROJECT_SOURCE_DIR}/packaging/quarlen.${lang}.h2m --output=${man}
                        $<TARGET_FILE:quarlen>
                COMMAND gzip -9nf ${man}
                DEPENDS quarlen ${PROJECT_SOURCE_DIR}/packaging/quarlen.${lang}.h2m
                COMMENT "Making the ${lang} man page from --help"
                VERBATIM)
            list(APPEND man_pages ${man}.gz)
        endforeach()
        add_custom_target(quarlen_man ALL DEPENDS ${man_pages})
        install(FILES ${PROJECT_BINARY_DIR}/man/en/quarlen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        install(FILES ${PROJECT_BINARY_DIR}/man/ja/quarlen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
    endif()
endif()
