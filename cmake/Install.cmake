# Install rules and the Debian package.
#
# The strings tables and images are compiled into the client (src/foundation), so the client needs no data
# files of its own; what the desktop needs is the desktop entry, which registers the lesson-link schemes, and the
# icon it names.
include(GNUInstallDirs)

install(TARGETS valdrin lesson-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The media module, where the client looks for it: ../lib/valdrin beside its bin/ (MediaModule::defaultPath).
install(TARGETS valdrin_media LIBRARY DESTINATION lib/valdrin)
install(FILES ${PROJECT_SOURCE_DIR}/resources/valdrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# A desktop finds a scheme's handler in the cache of its applications folder, so a plain install refreshes that
# cache when the tool is there. A staged install (DESTDIR, which CPack's Debian generator sets too) leaves it
# alone: the package's own scripts refresh the system's cache on the target machine.
install(CODE "set(VALDRIN_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")")
install(CODE [[
    if("$ENV{DESTDIR}" STREQUAL "")
        find_program(VALDRIN_UPDATE_DESKTOP_DATABASE update-desktop-database)
        if(VALDRIN_UPDATE_DESKTOP_DATABASE)
            execute_process(COMMAND ${VALDRIN_UPDATE_DESKTOP_DATABASE} -q
                                    "${CMAKE_INSTALL_PREFIX}/${VALDRIN_APPLICATIONS_DIR}")
        endif()
    endif()
]])

# ---- Debian package (scripts/package) ---------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME valdrin)
set(CPACK_PACKAGE_VENDOR "Valdrin developers")
set(CPACK_PACKAGE_CONTACT "Valdrin developers <dev@valdrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live online music lessons")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A desktop client for live online music lessons: a student, a teacher or an\n"
    "assistant opens a lesson link or types the lesson code and joins a live audio\n"
    "and video class. Includes the reference lesson server (lesson-server).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr) # the maintainer scripts name /usr/share/applications
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/resources/debian/postinst ${PROJECT_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The shared libraries the executables link are found by dpkg-shlibdeps and added to the list below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# ---- Run-time dependencies that dpkg-shlibdeps cannot see --------------------------------------------------------
# The real engine loads its GStreamer elements as plugins at run time.
# (On Debian 12 the PulseAudio elements live in gstreamer1.0-plugins-good; gstreamer1.0-pulseaudio is only a
# transitional package there, so it is not named.)
set(VALDRIN_RUNTIME_PLUGIN_PACKAGES
    gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad
    gstreamer1.0-nice
    gstreamer1.0-x)
# The fonts the strings tables name; the control bar's titles are Chinese in every language.
set(VALDRIN_RUNTIME_FONT_PACKAGES
    fonts-dejavu-core
    fonts-wqy-microhei)
# ------------------------------------------------------------------------------------------------------------------
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${VALDRIN_RUNTIME_PLUGIN_PACKAGES} ${VALDRIN_RUNTIME_FONT_PACKAGES})
# Opening lesson links from a browser or a mail goes through the desktop's handler cache.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, xdg-utils")

include(CPack)
