# Runs a program and checks its exit code and the files it wrote, byte for byte. Called by CTest
# as: cmake -DPROGRAM=<exe> -DARGS=<;-list> -DEXIT_CODE=<n> -DOUTPUTS=<;-list of written files>
#       -DEXPECTED=<;-list of expected files, same order> -P run_and_compare.cmake
foreach(file IN LISTS OUTPUTS)
  file(REMOVE "${file}")
endforeach()
execute_process(COMMAND "${PROGRAM}" ${ARGS} RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code STREQUAL "${EXIT_CODE}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT_CODE}; standard error:\n${err}")
endif()
foreach(out want IN ZIP_LISTS OUTPUTS EXPECTED)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${out}" "${want}"
                  RESULT_VARIABLE differ)
  if(differ)
    file(READ "${out}" got)
    message(FATAL_ERROR "${out} differs from ${want}; it holds:\n${got}")
  endif()
endforeach()
