# Debian packages from the install rules: one of the program (component quillmate) and one of the
# reference backend (component server). `cpack -G DEB` in the build folder makes both.
set(CPACK_PACKAGE_NAME "quillmate")
set(CPACK_PACKAGE_VENDOR "Quillmate")
set(CPACK_PACKAGE_CONTACT "Quillmate <support@quillmate.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Writing assistant for the text you select in any program")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quillmate server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")

set(CPACK_DEBIAN_QUILLMATE_PACKAGE_NAME "quillmate")
set(CPACK_DEBIAN_QUILLMATE_PACKAGE_SECTION "text")
# Loaded at run time, so the library scan cannot see them: the keyring's client library, the
# accessibility bus, the icon's SVG plugin.
set(CPACK_DEBIAN_QUILLMATE_PACKAGE_DEPENDS "libsecret-1-0, at-spi2-core, libqt6svg6, qt6-qpa-plugins")
set(CPACK_DEBIAN_QUILLMATE_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_COMPONENT_QUILLMATE_DESCRIPTION
    "Select text in any program and press one shortcut: Quillmate proofreads, rewrites or translates it\nand writes the result back in place.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "quillmate-server")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "hunspell-en-us")
# The config file under /etc is the administrator's: an upgrade keeps their changes.
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/server/systemd/conffiles")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "The reference Quillmate backend: accounts, device linking and a Hunspell proofreader on loopback;\none instance on SQLite, or several sharing a PostgreSQL database, run as a systemd service.")

include(CPack)
