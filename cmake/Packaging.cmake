# Debian packages from the install rules: one of the program (component quillmate) and one of the
# reference backend (component server). `cpack -G DEB` in the build folder makes both, with their
# debug symbols split into -dbgsym packages; scripts/test-packages checks them with lintian.
set(CPACK_PACKAGE_NAME "quillmate")
set(CPACK_PACKAGE_VENDOR "Quillmate")
set(CPACK_PACKAGE_CONTACT "${QM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quillmate server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillmate.example")
# Stripped binaries in the packages; their symbols go to quillmate-dbgsym and quillmate-server-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Debian's permissions whatever the builder's umask: 0755 folders, 0644 control files.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_QUILLMATE_PACKAGE_NAME "quillmate")
set(CPACK_DEBIAN_QUILLMATE_PACKAGE_SECTION "text")
# Loaded at run time, so the library scan cannot see them: the keyring's client library, the
# accessibility bus, the icon's SVG plugin, and Qt's platform plugins for X11 and for Wayland.
set(CPACK_DEBIAN_QUILLMATE_PACKAGE_DEPENDS "libsecret-1-0, at-spi2-core, libqt6svg6, qt6-qpa-plugins, qt6-wayland")
# A Secret Service provider keeps the account's token; without one it lasts for the session only.
set(CPACK_DEBIAN_QUILLMATE_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc")
# Each description's first line is the package's synopsis (CPack would put a package-wide summary
# before it, so none is set).
set(CPACK_DEBIAN_QUILLMATE_DESCRIPTION
    "writing assistant for the text selected in any program
Select text in any program and press one shortcut: Quillmate proofreads,
rewrites or translates it and shows the result in a floating panel that
never takes the keyboard focus. It writes the result back in place, checks
that it landed and leaves it on the clipboard.
.
It reads and writes the text of other programs over the accessibility bus
(AT-SPI) and keeps the account's token in the desktop's keyring.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "quillmate-server")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "hunspell-en-us")
# The known misspellings come from codespell's lists; each dictionary adds a language it detects.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "codespell")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS
    "hunspell-en-gb, hunspell-fr, hunspell-de-de, hunspell-es, hunspell-pt-pt, hunspell-pt-br, hunspell-it")
# The config file under /etc is the administrator's: an upgrade keeps their changes.
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/server/systemd/conffiles")
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "reference backend of the Quillmate writing assistant
Accounts with a subscription status, linking of computers through a device
code confirmed in the browser, and a Hunspell proofreader that never breaks
correct text; rewriting and translation through a language model when one
is configured. It serves plain HTTP on loopback, or behind a TLS proxy.
.
One instance keeps its data in SQLite; several instances can share one
PostgreSQL database. A systemd service runs it.")

include(CPack)
