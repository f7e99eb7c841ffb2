# Debian packages, built by CPack from an already built tree (scripts/package):
#   travik-vazade           the app, its translations, icons, desktop entry,
#                           AppStream metainfo, the receiver's udev rule and
#                           the local service with its systemd user units
#   travik-vazade-devtools  the receiver simulator's front and the
#                           recognizer and cloud clients
include(GNUInstallDirs)

set(VEL_DEB_MAINTAINER "Travik Vazade <support@travikvazade.example>" CACHE STRING "Maintainer of the Debian packages")

# The changelog and copyright every Debian package carries, per package.
set(_vel_deb_doc_dir ${CMAKE_BINARY_DIR}/debian-doc)
file(MAKE_DIRECTORY ${_vel_deb_doc_dir})
string(TIMESTAMP _vel_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${_vel_deb_doc_dir}/changelog
  "travik-vazade (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION} (build ${VEL_BUILD_NUMBER}).\n\n"
  " -- ${VEL_DEB_MAINTAINER}  ${_vel_deb_date}\n")
# gzip -n: no name or time stamp, so the same tree packs the same bytes.
execute_process(COMMAND gzip -9nf ${_vel_deb_doc_dir}/changelog)
foreach(_component app devtools)
  if(_component STREQUAL "app")
    set(_package travik-vazade)
  else()
    set(_package travik-vazade-${_component})
  endif()
  install(FILES ${_vel_deb_doc_dir}/changelog.gz ${CMAKE_SOURCE_DIR}/resources/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME travik-vazade)
set(CPACK_PACKAGE_VENDOR "Travik Vazade")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VEL_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app devtools)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME travik-vazade)
# CPack indents the lines after the first itself.
set(CPACK_COMPONENT_APP_DESCRIPTION "Companion of the Travik Vazade voice mouse and presenter
Lives in the tray and serves the voice mouse and presenter through its USB
receiver: voice typing, translation, search, captions and recordings, and the
presenter's spotlight, laser dot and magnifier. Installs the udev rule that
lets the logged-in user open the receiver without root, and the local
service that recognizes speech on this machine, started for every user by
systemd when the app first connects to it.")
# The tray, translations and clipboard need the Qt plugins the libraries alone
# do not pull in; Open folder, Play, voice search and Update Now hand their
# file or address to xdg-open.
# The local service stores its data through Qt's SQLite driver and
# recognizes English with pocketsphinx's model.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, xdg-utils, pocketsphinx-en-us, libqt6sql6-sqlite")
# Half the interface can be Chinese: without a CJK font it shows boxes.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# postinst also enables the local service's socket for every user; postrm
# takes that back when the package is removed.
set(CPACK_DEBIAN_APP_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/debian/postinst
  ${CMAKE_SOURCE_DIR}/resources/debian/postrm)

set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME travik-vazade-devtools)
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVTOOLS_DESCRIPTION "Stand-ins and tools for developing the Travik Vazade companion
The simulated receiver's control client and the command-line speech and
cloud clients, for running and testing the app without the hardware; they
drive the app and the local service of the travik-vazade package.")
# The tools talk to the app and to the local service it carries.
set(CPACK_COMPONENT_DEVTOOLS_DEPENDS app)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

include(CPack)
