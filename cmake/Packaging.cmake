# Installation rules and the Debian package.
#
#   cmake --install <build> --prefix /usr   puts the program, its menu entry, its icon and its metainfo where a desktop finds them;
#   cpack -G DEB (scripts/package)          wraps the same files in a .deb.

include (GNUInstallDirs)

install (TARGETS quillane_app RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install (FILES "${PROJECT_SOURCE_DIR}/resources/quillane-audio.desktop"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install (FILES "${PROJECT_SOURCE_DIR}/resources/icon256.png"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps"
         RENAME quillane-audio.png)
# Software centres find the app through its AppStream metainfo, named after the component id inside.
install (FILES "${PROJECT_SOURCE_DIR}/resources/quillane-audio.metainfo.xml"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo"
         RENAME example.quillane.audio.metainfo.xml)
# Put in /etc/apparmor.d by the package's postinst only where AppArmor knows the userns rule.
install (FILES "${PROJECT_SOURCE_DIR}/resources/apparmor/quillane-audio"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/quillane-audio/apparmor")
install (FILES "${PROJECT_SOURCE_DIR}/resources/copyright"
         DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quillane-audio")

# The Debian changelog, whose newest entry carries the project version, and the manual page, made
# by help2man from the program's own --help and the project version: neither can drift from the
# program. (The program's --version names the app, "Quillane Audio app", where a manual page names
# the command.)
# Both compressed as Debian wants them: best compression, no name or time stamp inside.
find_program (GZIP_PROGRAM gzip REQUIRED)
find_program (HELP2MAN_PROGRAM help2man REQUIRED)
set (QUILLANE_DOC_DIR "${PROJECT_BINARY_DIR}/doc")
configure_file ("${PROJECT_SOURCE_DIR}/resources/changelog.in" "${QUILLANE_DOC_DIR}/changelog" @ONLY)

add_custom_command (OUTPUT "${QUILLANE_DOC_DIR}/changelog.gz"
    COMMAND "${GZIP_PROGRAM}" -9nkf "${QUILLANE_DOC_DIR}/changelog"
    DEPENDS "${QUILLANE_DOC_DIR}/changelog")

add_custom_command (OUTPUT "${QUILLANE_DOC_DIR}/quillane-audio.1" "${QUILLANE_DOC_DIR}/quillane-audio.1.gz"
    COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0 --unset=DISPLAY
            "${HELP2MAN_PROGRAM}" --no-info --section 1 --source "Quillane Audio"
            --name "installs and updates Quillane Audio plug-ins"
            --version-string "quillane-audio ${PROJECT_VERSION}"
            --include "${PROJECT_SOURCE_DIR}/resources/quillane-audio.h2m"
            --output "${QUILLANE_DOC_DIR}/quillane-audio.1" "$<TARGET_FILE:quillane_app>"
    COMMAND "${GZIP_PROGRAM}" -9nkf "${QUILLANE_DOC_DIR}/quillane-audio.1"
    DEPENDS quillane_app "${PROJECT_SOURCE_DIR}/resources/quillane-audio.h2m")

add_custom_target (quillane_docs ALL DEPENDS "${QUILLANE_DOC_DIR}/changelog.gz" "${QUILLANE_DOC_DIR}/quillane-audio.1.gz")

install (FILES "${QUILLANE_DOC_DIR}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quillane-audio")
install (FILES "${QUILLANE_DOC_DIR}/quillane-audio.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set (CPACK_GENERATOR "DEB")
set (CPACK_PACKAGE_NAME "quillane-audio")
set (CPACK_PACKAGE_VENDOR "Quillane Audio")
set (CPACK_PACKAGE_CONTACT "Quillane Audio <support@quillane.example>")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installs and updates Quillane Audio plug-ins")
# Debian shows the description as it stands: lines of at most 80 characters (CPack indents them).
set (CPACK_PACKAGE_DESCRIPTION "The desktop companion for Quillane Audio's plug-ins: it shows the store's
catalogue, installs, updates and reinstalls plug-ins, updates itself, and logs
in to a Quillane ID. A command line does the same jobs without a window, for
scripts, configuration tools and screen readers.")
set (CPACK_PACKAGE_INSTALL_DIRECTORY "quillane-audio")
set (CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set (CPACK_STRIP_FILES ON)

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION "sound")
set (CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillane.example")
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillane Audio <support@quillane.example>")

# Linked libraries (FreeType, the image codecs, the C++ run time) come from dpkg-shlibdeps. The X
# libraries, curl, libarchive, libcrypto (libssl3) and libelf are opened with dlopen when first needed, so no tool sees
# them: they are named here.
# curl needs the certificate store to reach the store over HTTPS; installers run under bubblewrap.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_DEPENDS
     "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1, libcurl4, libarchive13, libssl3, libelf1, ca-certificates, bubblewrap")
set (CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/resources/apparmor/postinst;${PROJECT_SOURCE_DIR}/resources/apparmor/postrm")
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include (CPack)
