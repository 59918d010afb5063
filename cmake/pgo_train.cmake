# Runs the profile training (see cmake/pgo.cmake):
#   cmake -DPYTHON=... -DMODULE_DIR=... -DPROFILE_DIR=... -DSCRIPT=... -P pgo_train.cmake
# Counts from an earlier run would add up with this one's, so they go first.
# A failed run leaves no counts: the build then goes on without a profile.
file(REMOVE_RECURSE "${PROFILE_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${MODULE_DIR}" "${PYTHON}" "${SCRIPT}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(WARNING "The profile training failed (${result}); building without a profile.")
  file(REMOVE_RECURSE "${PROFILE_DIR}")
endif()
