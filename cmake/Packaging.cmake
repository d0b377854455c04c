# Install rules for the programs, the link library and the desktop
# integration files (packaging/), and the CPack settings that turn the
# installed tree into two Debian packages: `scripts/package` configures a
# build with -DCMAKE_INSTALL_PREFIX=/usr and runs `cpack -G DEB`.
#
# Each file belongs to one component, and each component is a package:
#   logger  tr8420p-logger: the headless logger, the exporter, the simulator,
#           the link library, the systemd units, the udev rule; no GUI library
#   window  tr8420p: the windowed program, its desktop entry, icons and
#           metainfo; it depends on tr8420p-logger of the same version
#
# Included from the top-level CMakeLists.txt after every other folder, so that
# optional targets (tr8420p-export) already exist when they are tested for.

# No real person: the .invalid top-level domain is reserved and never routed,
# and lintian refuses a host without a dot (localhost).
set(TR8420P_MAINTAINER "TR8420P developers <tr8420p@example.invalid>")
set(packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(TR8420P_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/tr8420p)

# The date that the man pages, the changelog and the metainfo release carry.
# CMake takes it from SOURCE_DATE_EPOCH when that is set (scripts/package sets
# it to the time of the last commit, so a rebuild of one commit is the same).
string(TIMESTAMP TR8420P_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TR8420P_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP release_year "%Y" UTC)
set(TR8420P_COPYRIGHT_YEARS 2026) # the year the work began
if(release_year GREATER 2026)
  string(APPEND TR8420P_COPYRIGHT_YEARS "-${release_year}")
endif()

# --- Programs and the link library ---------------------------------------

set(tr8420p_logger_programs tr8420p-logger tr8420p-sim)
if(TARGET tr8420p-export)
  list(APPEND tr8420p_logger_programs tr8420p-export)
endif()
set(tr8420p_programs tr8420p ${tr8420p_logger_programs})
install(TARGETS ${tr8420p_logger_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT logger)
install(TARGETS tr8420p RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)

# The program loads libmodbus485.so by path from <bindir>/<relative path to
# <libdir>/tr8420p> (src/CMakeLists.txt computes that path from the same
# variables), so the library lives in a private folder outside the linker's
# search path. Nothing links against it, so it needs no soname links; it is
# not executable, like every shared library Debian ships.
install(TARGETS modbus485
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tr8420p
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
                COMPONENT logger)

# --- Desktop integration ---------------------------------------------------

install(FILES ${packaging_src}/tr8420p.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT window)

# The metainfo describes the windowed program, the one its package holds.
set(TR8420P_METAINFO_BINARIES "    <binary>tr8420p</binary>\n")
set(metainfo localhost.tr8420p.companion.metainfo.xml)
configure_file(${packaging_src}/${metainfo}.in ${packaging_out}/${metainfo} @ONLY)
install(FILES ${packaging_out}/${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT window)

# udev and systemd read these folders under /usr/lib on every architecture:
# the user unit for a logger of the logged-in user's own, the system template
# unit for one logger per config file in /etc/tr8420p.
install(FILES ${packaging_src}/70-tr8420p-serial.rules DESTINATION lib/udev/rules.d
        COMPONENT logger)
foreach(unit tr8420p-logger.service tr8420p-logger@.service)
  configure_file(${packaging_src}/${unit}.in ${packaging_out}/${unit} @ONLY)
endforeach()
install(FILES ${packaging_out}/tr8420p-logger.service DESTINATION lib/systemd/user
        COMPONENT logger)
install(FILES ${packaging_out}/tr8420p-logger@.service DESTINATION lib/systemd/system
        COMPONENT logger)

# The icons are rendered by a build-time tool from paintAppIcon(), the drawing
# of the window icon, in the hicolor theme's layout.
set(TR8420P_ICON_SIZES 16 32 48 64 128 256)
find_package(Qt6 QUIET COMPONENTS Svg)
if(TARGET Qt6::Svg)
  add_executable(tr8420p-render-icons ${packaging_src}/render-icons.cpp)
  target_link_libraries(tr8420p-render-icons PRIVATE tr8420p_ui_common Qt6::Svg)
  set_target_properties(tr8420p-render-icons PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${packaging_out})
  set(icons_out ${packaging_out}/icons)
  set(icon_files ${icons_out}/scalable/apps/tr8420p.svg)
  foreach(size IN LISTS TR8420P_ICON_SIZES)
    list(APPEND icon_files ${icons_out}/${size}x${size}/apps/tr8420p.png)
    install(FILES ${icons_out}/${size}x${size}/apps/tr8420p.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT window)
  endforeach()
  add_custom_command(OUTPUT ${icon_files}
    COMMAND tr8420p-render-icons ${icons_out} ${TR8420P_ICON_SIZES}
    DEPENDS tr8420p-render-icons
    COMMENT "Rendering the icons" VERBATIM)
  install(FILES ${icons_out}/scalable/apps/tr8420p.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
else()
  message(WARNING "Qt6 Svg not found (Debian: qt6-svg-dev): no icons are installed")
  set(icon_files "")
endif()

# --- Documentation ----------------------------------------------------------

# Man pages and the changelog are installed compressed, as Debian policy asks;
# gzip -n leaves the name and time out, so the result depends on the text only.
set(gzipped_files "")
function(tr8420p_gzip file)
  add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nfk ${file} DEPENDS ${file} VERBATIM)
  set(gzipped_files ${gzipped_files} ${file}.gz PARENT_SCOPE)
endfunction()

if(TARGET tr8420p-export)
  set(TR8420P_SEE_ALSO_EXPORT ".BR tr8420p\\-export (1),\n")
else()
  set(TR8420P_SEE_ALSO_EXPORT "")
endif()
# The logger's options are described once, for tr8420p(1) and
# tr8420p-logger(1) both.
file(READ ${packaging_src}/man/headless-options.man TR8420P_MAN_HEADLESS_OPTIONS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${packaging_src}/man/headless-options.man)
foreach(program IN LISTS tr8420p_programs)
  configure_file(${packaging_src}/man/${program}.1.in ${packaging_out}/man/${program}.1 @ONLY)
  tr8420p_gzip(${packaging_out}/man/${program}.1)
  if(program STREQUAL tr8420p)
    set(component window)
  else()
    set(component logger)
  endif()
  install(FILES ${packaging_out}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
endforeach()

# The config file's page, tr8420p.conf(5), is written by a build-time tool
# from the tables of keys that the programs check the file by, so that it
# lists every section and key they accept.
add_executable(tr8420p-config-doc ${packaging_src}/config-doc.cpp)
target_link_libraries(tr8420p-config-doc PRIVATE tr8420p_headless)
set_target_properties(tr8420p-config-doc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${packaging_out})
set(TR8420P_CONF_SECTIONS "@TR8420P_CONF_SECTIONS@") # filled in by the tool
configure_file(${packaging_src}/man/tr8420p.conf.5.in ${packaging_out}/man/tr8420p.conf.5.in @ONLY)
add_custom_command(OUTPUT ${packaging_out}/man/tr8420p.conf.5
  COMMAND tr8420p-config-doc ${packaging_out}/man/tr8420p.conf.5.in
          ${packaging_out}/man/tr8420p.conf.5
  DEPENDS tr8420p-config-doc ${packaging_out}/man/tr8420p.conf.5.in
  COMMENT "Writing tr8420p.conf(5) from the tables of keys" VERBATIM)
tr8420p_gzip(${packaging_out}/man/tr8420p.conf.5)
install(FILES ${packaging_out}/man/tr8420p.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5
        COMPONENT logger)

# The sample config, a conffile in /etc/tr8420p: commented, with every
# section and key, and the config of the system unit's instance "plant"
# (tr8420p-logger@plant), so that the file the unit reads is the one that
# dpkg keeps across upgrades when it was edited.
install(FILES ${packaging_src}/plant.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tr8420p
        COMPONENT logger)
file(WRITE ${packaging_out}/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/tr8420p/plant.conf\n")
list(APPEND CPACK_DEBIAN_LOGGER_PACKAGE_CONTROL_EXTRA ${packaging_out}/conffiles)

# Bash completion for the four programs, one script loaded by each name.
set(completions ${packaging_out}/bash-completion)
file(MAKE_DIRECTORY ${completions})
configure_file(${packaging_src}/tr8420p.bash-completion ${completions}/tr8420p-logger COPYONLY)
configure_file(${packaging_src}/tr8420p.bash-completion ${completions}/tr8420p COPYONLY)
foreach(name tr8420p-export tr8420p-sim)
  file(CREATE_LINK tr8420p-logger ${completions}/${name} SYMBOLIC)
endforeach()
set(completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${completions}/tr8420p-logger ${completions}/tr8420p-sim
        DESTINATION ${completion_dir} COMPONENT logger)
if(TARGET tr8420p-export)
  install(FILES ${completions}/tr8420p-export DESTINATION ${completion_dir} COMPONENT logger)
endif()
install(FILES ${completions}/tr8420p DESTINATION ${completion_dir} COMPONENT window)

# Each package has the copyright and the changelog in its own doc folder.
configure_file(${packaging_src}/changelog.in ${packaging_out}/changelog @ONLY)
tr8420p_gzip(${packaging_out}/changelog)
configure_file(${packaging_src}/copyright.in ${packaging_out}/copyright @ONLY)
install(FILES ${packaging_out}/changelog.gz ${packaging_out}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tr8420p-logger COMPONENT logger)
install(FILES ${packaging_out}/changelog.gz ${packaging_out}/copyright
        DESTINATION ${TR8420P_DOCDIR} COMPONENT window)

# Everything above that is made at build time, so that `all` (and the package
# build's explicit target) brings the installed tree up to date.
add_custom_target(tr8420p-package-files ALL DEPENDS ${icon_files} ${gzipped_files})
add_custom_target(tr8420p-installed DEPENDS ${tr8420p_programs} modbus485 tr8420p-package-files)

# --- The Debian packages ------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tr8420p)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TR8420P_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TR8420P_MAINTAINER})
set(CPACK_PACKAGE_VENDOR "TR8420P developers")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

# One package per component. Each description's first line is its summary.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL logger window)
set(CPACK_DEBIAN_LOGGER_PACKAGE_NAME tr8420p-logger)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME tr8420p)
set(CPACK_DEBIAN_LOGGER_DESCRIPTION
"logger of the TR8420P AC voltage and current meters, without a window
Logs lines of TR8420P true-RMS AC voltage and current panel meters: RS-485
lines on serial ports or USB adapters (Modbus RTU) and Modbus TCP gateways,
each with one or more meters. Stores one record per second and meter in a
local SQLite database and, if asked, publishes each record over MQTT and
serves a dashboard, the records and Prometheus metrics over HTTP. Needs no
display and no GUI library.

Also included: systemd units (a user unit, and a system template unit with
one instance per config file), a command-line export of the records as CSV or
JSON Lines (tr8420p-export), a simulated meter on a pseudo-terminal
(tr8420p-sim), and a udev rule that gives the logged-in user access to common
USB RS-485 adapters.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
"companion of the TR8420P AC voltage and current meters
Watches a TR8420P true-RMS AC voltage and current panel meter on an RS-485
line (Modbus RTU, through a USB adapter): shows its readings and alarm relays,
stores one record per second in a local SQLite database, draws a live trend
chart that pans back through the stored history, and rewrites the meter's
parameters.

The headless logger of lines of meters (RS-485 lines and Modbus TCP
gateways), its systemd units and the tools are in tr8420p-logger.")

# Programs and library are stripped by packaging/strip-elf.cmake, on the
# staged tree, like dh_strip does.
set(CPACK_TR8420P_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${packaging_src}/strip-elf.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Library dependencies come from dpkg-shlibdeps, for each package from its
# own programs. No packaged file links libmodbus485 (the programs open it by
# path at run time), so dpkg-shlibdeps never has to find it; it reads the
# library's own needs (libmodbus, the C++ runtime) from the library itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The logger's maintainer scripts: its services stop on remove, their links
# go, and purge takes the state of the system instances.
list(APPEND CPACK_DEBIAN_LOGGER_PACKAGE_CONTROL_EXTRA
    ${packaging_src}/maintainer/postinst ${packaging_src}/maintainer/prerm
    ${packaging_src}/maintainer/postrm)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "tr8420p-logger (= ${PROJECT_VERSION})")
# The captions are Chinese: "宋体" is mapped to Noto Serif CJK SC, and "Arial"
# resolves to Liberation Sans. Without them the window still works, with
# whatever font fontconfig picks, but captions may not fit their fixed places.
# Qt's own texts (the buttons of its message boxes and dialogs) come from
# Qt's qtbase translations; without them they stay English.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-liberation2, qt6-translations-l10n")

include(CPack)
