# install.cmake - what `cmake --install` puts beside the libraries and the headers: the CMake
# package (find_package(kwo)), kwo.pc for pkg-config, the manual page and the bash completion.
# Every installed path is relative to the prefix, so an installed tree can be moved.
include(CMakePackageConfigHelpers)
find_package(PkgConfig QUIET)

# Installs a symbolic link NAME -> TARGET in DESTINATION (relative to the prefix); nothing
# without KWO_INSTALL.
function(kwo_install_link destination target name)
  if(NOT KWO_INSTALL)
    return()
  endif()
  install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink ${target}
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")")
endfunction()

set(KWO_ALIASES kwocat unkwo kwoc)
if(NOT KWO_INSTALL)
  return()
endif()

# ---- CMake package -----------------------------------------------------------------------
set(KWO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kwo)
install(EXPORT kwoTargets NAMESPACE kwo:: DESTINATION ${KWO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kwoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kwoConfig.cmake INSTALL_DESTINATION ${KWO_CMAKE_DIR})
# 1.x accepts any request for 1.y with y up to the installed minor version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kwoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kwoConfig.cmake ${PROJECT_BINARY_DIR}/kwoConfigVersion.cmake
  DESTINATION ${KWO_CMAKE_DIR})

# ---- pkg-config --------------------------------------------------------------------------
# The prefix is found from where kwo.pc lies, unless the directories were given as absolute paths.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KWO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KWO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH KWO_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" KWO_PC_UP "${KWO_PC_UP}")
  set(KWO_PC_PREFIX "\${pcfiledir}/${KWO_PC_UP}")
  set(KWO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KWO_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KWO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# What a static link of libkwo.a needs besides it: the threads runtime and, as the library is
# C++ inside, the C++ runtime of the compiler that built it.
set(KWO_PC_LIBS_PRIVATE "${CMAKE_THREAD_LIBS_INIT}")
if(NOT KWO_PC_LIBS_PRIVATE AND CMAKE_USE_PTHREADS_INIT)
  # The C library holds the threads runtime; -pthread still says so to any compiler.
  set(KWO_PC_LIBS_PRIVATE "-pthread")
endif()
foreach(runtime ${KWO_CXX_RUNTIME})
  string(APPEND KWO_PC_LIBS_PRIVATE " -l${runtime}")
endforeach()
string(STRIP "${KWO_PC_LIBS_PRIVATE}" KWO_PC_LIBS_PRIVATE)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kwo.pc.in ${PROJECT_BINARY_DIR}/kwo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kwo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- Manual page and bash completion -----------------------------------------------------
if(NOT WIN32)
  set(KWO_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/kwo.1 DESTINATION ${KWO_MAN1_DIR})
  # bash-completion looks for a file named after the command, in the directory its kwo.pc names
  # (taken relative to its prefix, so that it lies under kwo's).
  set(KWO_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(KWO_SYSTEM_COMPLETIONS bash-completion completionsdir)
    pkg_get_variable(KWO_SYSTEM_COMPLETION_PREFIX bash-completion prefix)
    if(KWO_SYSTEM_COMPLETIONS AND KWO_SYSTEM_COMPLETION_PREFIX
       AND KWO_SYSTEM_COMPLETIONS MATCHES "^${KWO_SYSTEM_COMPLETION_PREFIX}/(.+)$")
      set(KWO_COMPLETION_DIR ${CMAKE_MATCH_1})
    endif()
  endif()
  set(KWO_BASH_COMPLETION_DIR ${KWO_COMPLETION_DIR} CACHE STRING
      "Where the bash completion script is installed, relative to the prefix")
  install(FILES ${PROJECT_SOURCE_DIR}/completion/kwo.bash DESTINATION ${KWO_BASH_COMPLETION_DIR}
          RENAME kwo)
  foreach(alias ${KWO_ALIASES})
    kwo_install_link(${KWO_MAN1_DIR} kwo.1 ${alias}.1)
    kwo_install_link(${KWO_BASH_COMPLETION_DIR} kwo ${alias})
  endforeach()
endif()
