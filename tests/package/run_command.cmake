# run_command.cmake - run(COMMAND...) for the scripts that drive builds and installs from CTest:
# runs the command, stops the script with its output when it fails, and leaves what it wrote to
# standard output in `run_output`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${line}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
