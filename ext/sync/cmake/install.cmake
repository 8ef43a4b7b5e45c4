# What another demo builds against (the "dev" component): the headers under
# include/kelvane/, the static library, a pkg-config file and a CMake package.
# Both descriptions find the files relative to where they are installed, so
# they stay right under any prefix and in an unpacked package root.
include(CMakePackageConfigHelpers)

# The library is built for one architecture: on Debian it goes to the
# multiarch folder (lib/x86_64-linux-gnu), which pkg-config and CMake search
# under any prefix, even where GNUInstallDirs picked plain lib for a prefix
# other than /usr.
set(SYNC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(SYNC_LIBDIR STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE)
    set(SYNC_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(SYNC_CMAKE_DIR ${SYNC_LIBDIR}/cmake/KelvaneSync)
set(SYNC_PC_DIR ${SYNC_LIBDIR}/pkgconfig)

install(FILES lib/sync.h lib/sync_protocol.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvane COMPONENT dev)
install(TARGETS sync EXPORT KelvaneSyncTargets ARCHIVE DESTINATION ${SYNC_LIBDIR} COMPONENT dev)
install(EXPORT KelvaneSyncTargets NAMESPACE KelvaneSync:: DESTINATION ${SYNC_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelvaneSyncConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/KelvaneSyncConfig.cmake INSTALL_DESTINATION ${SYNC_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelvaneSyncConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KelvaneSyncConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KelvaneSyncConfigVersion.cmake
    DESTINATION ${SYNC_CMAKE_DIR} COMPONENT dev)

# The .pc file reaches the prefix from its own folder (pkg-config's ${pcfiledir}).
file(RELATIVE_PATH SYNC_PC_TO_PREFIX /${SYNC_PC_DIR} /)
string(REGEX REPLACE "/$" "" SYNC_PC_TO_PREFIX "${SYNC_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelvane-sync.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kelvane-sync.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvane-sync.pc DESTINATION ${SYNC_PC_DIR} COMPONENT dev)
