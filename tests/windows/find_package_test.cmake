# find_package_test.cmake - an installed Windows kwo used the way the README says: a C project
# configured with kwo's own mingw-w64 toolchain file and the install prefix in CMAKE_PREFIX_PATH
# finds kwo with find_package, links kwo.dll and libkwo.a, and both programs run (under the
# emulator); a request for a version kwo does not satisfy is refused.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DTOOLCHAIN=... -DGENERATOR=...
#         -DEMULATOR=... -P find_package_test.cmake
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../package/run_command.cmake)

set(prefix ${WORK_DIR}/installed)
set(build ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${prefix} ${build} ${WORK_DIR}/refused)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${build} --target consumer_shared consumer_static -j 4)
# The shared one finds kwo.dll beside it, as a Windows program does.
file(COPY ${prefix}/bin/kwo.dll DESTINATION ${build})
foreach(program consumer_shared consumer_static)
  run(${EMULATOR} ${build}/${program}.exe)
  if(NOT run_output MATCHES "kwo [0-9.]+: 100000 bytes into a frame")
    message(FATAL_ERROR "${program}.exe wrote: ${run_output}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/refused -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix} -DKWO_REQUEST=2.0
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " err "${err}")
if(status EQUAL 0 OR NOT err MATCHES "compatible with requested version")
  message(FATAL_ERROR "find_package(kwo 2.0) was not refused by its version:\n${err}")
endif()
