# The Debian package: the program, its menu entry and icons, its AppStream description and
# the credits of the translations it carries. `ninja -C build package` writes
# build/dovaren_<version>_<arch>.deb; `apt install ./build/dovaren_*.deb` installs it.
include(GNUInstallDirs)

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(DOVAREN_PKG_DIR "${CMAKE_SOURCE_DIR}/packaging/linux")
set(DOVAREN_APP_ID "org.dovaren.Dovaren")

# The icon is drawn once as SVG; the sizes a desktop looks up are rendered from it.
set(DOVAREN_ICON_SIZES 16 24 32 48 64 128 256 512)
set(icon_outputs)
foreach(size ${DOVAREN_ICON_SIZES})
  set(png "${CMAKE_BINARY_DIR}/icons/${size}x${size}/dovaren.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/icons/${size}x${size}"
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o "${png}" "${DOVAREN_PKG_DIR}/dovaren.svg"
    DEPENDS "${DOVAREN_PKG_DIR}/dovaren.svg" VERBATIM)
  list(APPEND icon_outputs "${png}")
  install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(dovaren_icons ALL DEPENDS ${icon_outputs})
install(FILES "${DOVAREN_PKG_DIR}/dovaren.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

string(TIMESTAMP DOVAREN_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${DOVAREN_PKG_DIR}/${DOVAREN_APP_ID}.metainfo.xml"
  "${CMAKE_BINARY_DIR}/${DOVAREN_APP_ID}.metainfo.xml" @ONLY)

install(TARGETS dovaren RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET dovaren-window)
  install(TARGETS dovaren-window LIBRARY DESTINATION "${DOVAREN_WINDOW_MODULE_INSTALL_DIR}")
endif()
install(FILES "${DOVAREN_PKG_DIR}/${DOVAREN_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_BINARY_DIR}/${DOVAREN_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${DOVAREN_PKG_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/dovaren")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "dovaren")
set(CPACK_PACKAGE_VERSION "${DOVAREN_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_CONTACT "dovaren developers <dovaren@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for studying early Buddhism")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desktop companion for studying early Buddhism
 dovaren carries its own library: the early discourses in Bhikkhu Sujato's English
 translation, study guides, a lexicon and the people of the discourses. A companion
 model that runs on this computer answers from those texts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "education")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The libraries the program links come from dpkg-shlibdeps; what it runs or loads by name
# comes from here: xdg-open for files and addresses, libcurl (loaded on the first request;
# 7.68 brought curl_multi_wakeup), pkexec to install updates with the user's consent.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libcurl4 (>= 7.68.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_STRIP_FILES ON)
include(CPack)
