# The build that scikit-build-core drives for a wheel. scikit-build-core clears
# CMakeFiles/, where CMake keeps every object file, whenever pip's isolated
# build environment differs from the last build's, which is at every
# `pip install`. So the modules are compiled in a nested build under native/,
# which it leaves alone, against a copy of nanobind kept at a fixed path:
# installing again (with an extra, say) recompiles only what changed.
find_package(Python 3.10 REQUIRED COMPONENTS Interpreter)
execute_process(
  COMMAND "${Python_EXECUTABLE}" -m nanobind --cmake_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE OUTPUT_VARIABLE nanobind_cmake_dir
  COMMAND_ERROR_IS_FATAL ANY)
cmake_path(GET nanobind_cmake_dir PARENT_PATH nanobind_package)

# Files are copied only when their contents differ, so that an unchanged
# header keeps its time stamp and nothing that includes it is rebuilt.
set(nanobind_copy "${CMAKE_BINARY_DIR}/nanobind")
file(GLOB_RECURSE nanobind_files LIST_DIRECTORIES false RELATIVE "${nanobind_package}" "${nanobind_package}/*")
list(FILTER nanobind_files EXCLUDE REGEX "__pycache__")
file(GLOB_RECURSE copied_files LIST_DIRECTORIES false RELATIVE "${nanobind_copy}" "${nanobind_copy}/*")
foreach(file IN LISTS copied_files)
  if(NOT file IN_LIST nanobind_files)
    file(REMOVE "${nanobind_copy}/${file}")
  endif()
endforeach()
foreach(file IN LISTS nanobind_files)
  cmake_path(GET file PARENT_PATH directory)
  file(MAKE_DIRECTORY "${nanobind_copy}/${directory}")
  file(COPY_FILE "${nanobind_package}/${file}" "${nanobind_copy}/${file}" ONLY_IF_DIFFERENT)
endforeach()

# A compiler chosen on the command line goes to the nested build too (one from
# the CXX environment variable reaches it by itself).
set(compiler_args)
if(CMAKE_CXX_COMPILER)
  set(compiler_args -DCMAKE_CXX_COMPILER:FILEPATH=${CMAKE_CXX_COMPILER})
endif()

include(ExternalProject)
ExternalProject_Add(pyvek_native
  SOURCE_DIR "${CMAKE_SOURCE_DIR}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/native"
  CMAKE_CACHE_ARGS
    -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
    -DCMAKE_MAKE_PROGRAM:FILEPATH=${CMAKE_MAKE_PROGRAM}
    -DPython_EXECUTABLE:FILEPATH=${Python_EXECUTABLE}
    -Dnanobind_DIR:PATH=${nanobind_copy}/cmake
    -DPYVEK_NATIVE_BUILD:BOOL=ON
    -DPYVEK_VERSION:STRING=${SKBUILD_PROJECT_VERSION_FULL}
    -DPYVEK_WERROR:BOOL=${PYVEK_WERROR}
    -DPYVEK_SANITIZE:BOOL=${PYVEK_SANITIZE}
    -DPYVEK_FUZZ:BOOL=${PYVEK_FUZZ}
    -DPYVEK_PGO:BOOL=${PYVEK_PGO}
    ${compiler_args}
  BUILD_ALWAYS ON
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON
  INSTALL_COMMAND "")

# The wheel holds what the nested build installs.
install(CODE "execute_process(
  COMMAND \"\${CMAKE_COMMAND}\" --install \"${CMAKE_BINARY_DIR}/native\" --prefix \"\${CMAKE_INSTALL_PREFIX}\"
  COMMAND_ERROR_IS_FATAL ANY)")
