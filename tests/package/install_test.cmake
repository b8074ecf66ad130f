# install_test.cmake - the installed tree seen from programs outside it, in three steps that
# CTest runs as three tests:
#   STEP=install       installs the build into a fresh prefix, checks that the tool, the manual
#                      page and the completion script are there with links for the other
#                      names, and moves the prefix elsewhere;
#   STEP=find_package  builds a C consumer with find_package against the moved tree, linked to
#                      kwo::kwo and to kwo::kwo_static, runs both, and checks that a request for
#                      a version kwo does not satisfy is refused;
#   STEP=pkg-config    builds the same consumer with the flags of `pkg-config kwo`, once with
#                      --libs and once with --static, and runs both.
# and three that need no installed tree:
#   STEP=add_subdirectory  builds the consumer with kwo's source tree as its subdirectory and
#                      runs both programs;
#   STEP=subproject    builds the C project of SUBPROJECT_DIR, which includes kwo's source tree,
#                      with no build type: it checks that kwo adds only its libraries and keeps
#                      the build type, links kwo::kwo_static from C and runs the parallel calls;
#                      then checks that the build installs nothing;
#   STEP=refused_options  configures kwo with options that cannot go together and checks that
#                      each combination is refused.
#
#   cmake -DSTEP=... -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=...
#         -DC_COMPILER=... -DCXX_COMPILER=... -DGENERATOR=... -DVERSION=... -DMAN_DIR=...
#         -DCOMPLETION_DIR=... -DSUBPROJECT_DIR=... [-DCONFIG=...] [-DPKG_CONFIG=...]
#         -P install_test.cmake
cmake_minimum_required(VERSION 3.20)

set(prefix ${WORK_DIR}/moved)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# Fails unless `program` runs, and unless it loads libkwo's shared object exactly when `shared`.
function(check_consumer program shared)
  run(${program})
  message(STATUS "${program}: ${run_output}")
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${program} RESOLVED_DEPENDENCIES_VAR found
       UNRESOLVED_DEPENDENCIES_VAR missing DIRECTORIES ${libdir})
  set(loads_kwo OFF)
  foreach(library IN LISTS found missing)
    if(library MATCHES "libkwo\\.so")
      set(loads_kwo ON)
    endif()
  endforeach()
  if(NOT loads_kwo STREQUAL shared)
    message(FATAL_ERROR "${program}: loads libkwo.so: ${loads_kwo}, expected ${shared}")
  endif()
endfunction()

function(install_and_move)
  set(config_args "")
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  # Each step works in its own folder under WORK_DIR: steps that do not share the installed tree
  # run at the same time as this one.
  file(REMOVE_RECURSE ${WORK_DIR}/installed ${prefix})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed ${config_args})
  file(RENAME ${WORK_DIR}/installed ${prefix})
  # The tool, the manual page and the completion script, each also under the other names.
  foreach(pair "bin;kwo" "${MAN_DIR};kwo.1" "${COMPLETION_DIR};kwo")
    list(GET pair 0 dir)
    list(GET pair 1 file)
    if(NOT EXISTS ${prefix}/${dir}/${file})
      message(FATAL_ERROR "${dir}/${file} is not installed")
    endif()
    string(REPLACE "kwo" "" suffix ${file})
    foreach(alias kwocat unkwo kwoc)
      file(READ_SYMLINK ${prefix}/${dir}/${alias}${suffix} target)
      if(NOT target STREQUAL file)
        message(FATAL_ERROR "${dir}/${alias}${suffix} links to '${target}', not to ${file}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Configures the consumer project in `build` with the extra arguments given, builds both of its
# programs and checks them.
function(build_consumer build)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_C_COMPILER=${C_COMPILER} ${ARGN})
  run(${CMAKE_COMMAND} --build ${build} --target consumer_shared consumer_static -j 4)
  check_consumer(${build}/consumer_shared ON)
  check_consumer(${build}/consumer_static OFF)
endfunction()

function(consume_with_find_package)
  build_consumer(${WORK_DIR}/find-package-consumer -DCMAKE_PREFIX_PATH=${prefix})
  # A request for the next major version, or for a later minor one, finds no package.
  foreach(request 2.0 1.99)
    file(REMOVE_RECURSE ${WORK_DIR}/refused-${request})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/refused-${request}
                            -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
                            -DCMAKE_PREFIX_PATH=${prefix} -DKWO_REQUEST=${request}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \n]+" " " err "${err}")
    if(status EQUAL 0 OR NOT err MATCHES "compatible with requested version")
      message(FATAL_ERROR "find_package(kwo ${request}) was not refused by its version:\n${err}")
    endif()
  endforeach()
endfunction()

function(consume_with_pkg_config)
  if(NOT PKG_CONFIG)
    message("SKIPPED: pkg-config is not installed")
    return()
  endif()
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(${PKG_CONFIG} --modversion kwo)
  string(STRIP "${run_output}" version)
  if(NOT version STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config --modversion kwo gives '${version}', not ${VERSION}")
  endif()
  run(${PKG_CONFIG} --cflags kwo)
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  run(${PKG_CONFIG} --libs kwo)
  separate_arguments(libs UNIX_COMMAND "${run_output}")
  run(${PKG_CONFIG} --static --libs kwo)
  separate_arguments(static_libs UNIX_COMMAND "${run_output}")

  set(build ${WORK_DIR}/pkg-config-consumer)
  file(REMOVE_RECURSE ${build})
  file(MAKE_DIRECTORY ${build})
  run(${C_COMPILER} ${cflags} ${CONSUMER_DIR}/consumer.c -o ${build}/consumer_shared ${libs})
  run(${C_COMPILER} ${cflags} ${CONSUMER_DIR}/consumer.c -o ${build}/consumer_static -static ${static_libs})
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  check_consumer(${build}/consumer_shared ON)
  unset(ENV{LD_LIBRARY_PATH})
  check_consumer(${build}/consumer_static OFF)
endfunction()

function(consume_as_subproject)
  set(build ${WORK_DIR}/subproject-consumer)
  file(REMOVE_RECURSE ${build} ${WORK_DIR}/subproject-installed)
  run(${CMAKE_COMMAND} -S ${SUBPROJECT_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DKWO_SOURCE=${SOURCE_DIR})
  file(STRINGS ${build}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
  if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]*=$")
    message(FATAL_ERROR "the build type of a project that includes kwo was set: ${build_type}")
  endif()
  run(${CMAKE_COMMAND} --build ${build} -j 4)
  run(${build}/parallel_consumer)
  message(STATUS "parallel_consumer: ${run_output}")
  run(${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/subproject-installed)
  file(GLOB_RECURSE installed ${WORK_DIR}/subproject-installed/*)
  if(installed)
    message(FATAL_ERROR "a project that includes kwo installs kwo's files: ${installed}")
  endif()
endfunction()

# Each combination is refused at configuration, with a message that names the options.
function(refuse_options)
  foreach(combination "-DKWO_TSAN=ON;-DKWO_SANITIZE=ON" "-DKWO_TSAN=ON;-DKWO_FUZZ=ON"
                      "-DKWO_BUILD_PROGRAMS=OFF;-DKWO_BUILD_TESTS=ON")
    set(build ${WORK_DIR}/refused-options)
    file(REMOVE_RECURSE ${build})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
                            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${combination}
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
    list(GET combination 0 first)
    string(REGEX REPLACE "^-D([A-Z_]+)=.*" "\\1" option ${first})
    if(status EQUAL 0 OR NOT err MATCHES "${option}")
      message(FATAL_ERROR "configuring with ${combination} was not refused:\n${err}")
    endif()
  endforeach()
endfunction()

if(STEP STREQUAL "install")
  install_and_move()
  return()
elseif(STEP STREQUAL "subproject")
  consume_as_subproject()
  return()
elseif(STEP STREQUAL "refused_options")
  refuse_options()
  return()
elseif(STEP STREQUAL "add_subdirectory")
  set(libdir ${WORK_DIR}/add-subdirectory-consumer/kwo)
  build_consumer(${WORK_DIR}/add-subdirectory-consumer -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                 -DKWO_SOURCE=${SOURCE_DIR})
  return()
endif()
file(GLOB pc_file ${prefix}/lib*/pkgconfig/kwo.pc ${prefix}/lib*/*/pkgconfig/kwo.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no kwo.pc under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(libdir ${pc_dir} DIRECTORY)
if(STEP STREQUAL "find_package")
  consume_with_find_package()
elseif(STEP STREQUAL "pkg-config")
  consume_with_pkg_config()
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
