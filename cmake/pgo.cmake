# Profile-guided optimisation of release builds (GCC), for release wheels
# (PYVEK_PGO=ON): the module is first built instrumented, in pgo-training/
# under the build directory, and runs cmake/pgo_training.py, which leaves its
# counts in pgo-profile/; the module is then compiled with them, so that the
# search's hot paths are laid out and inlined by how they run. Objects are
# matched to their counts by their paths below each build directory. A
# training run that fails leaves no counts, and the build goes on without.
set(PYVEK_PGO_GENERATE "" CACHE PATH "Internal: build instrumented, writing counts to this directory")
set(pyvek_pgo_profile "${CMAKE_BINARY_DIR}/pgo-profile")
set(pyvek_pgo_use OFF)
if(PYVEK_PGO_GENERATE)
  add_compile_options(-fprofile-generate=${PYVEK_PGO_GENERATE} -fprofile-update=single
                      -fprofile-prefix-path=${CMAKE_BINARY_DIR})
  add_link_options(-fprofile-generate=${PYVEK_PGO_GENERATE})
elseif(PYVEK_PGO AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT PYVEK_TESTING)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR PYVEK_SANITIZE OR PYVEK_FUZZ OR CMAKE_CROSSCOMPILING)
    message(WARNING "PYVEK_PGO needs a native GCC build without sanitizers; building without a profile.")
  else()
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-fprofile-prefix-path=${CMAKE_BINARY_DIR} PYVEK_HAS_PROFILE_PREFIX_PATH)
    check_cxx_compiler_flag(-fprofile-partial-training PYVEK_HAS_PROFILE_PARTIAL_TRAINING)
    if(PYVEK_HAS_PROFILE_PREFIX_PATH AND PYVEK_HAS_PROFILE_PARTIAL_TRAINING)
      set(pyvek_pgo_use ON)
    else()
      message(WARNING "This GCC lacks -fprofile-prefix-path or -fprofile-partial-training; "
                      "building without a profile.")
    endif()
  endif()
endif()
if(pyvek_pgo_use)
  # Code that the training never reached is optimised as without a profile.
  add_compile_options(-fprofile-use=${pyvek_pgo_profile} -fprofile-partial-training
                      -fprofile-prefix-path=${CMAKE_BINARY_DIR} -Wno-missing-profile)
endif()

# Has the training run happen before `targets` are compiled with its counts.
function(pyvek_pgo_train_before)
  if(NOT pyvek_pgo_use)
    return()
  endif()
  include(ExternalProject)
  ExternalProject_Add(pyvek_pgo_training
    SOURCE_DIR "${CMAKE_SOURCE_DIR}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/pgo-training"
    CMAKE_CACHE_ARGS
      -DCMAKE_BUILD_TYPE:STRING=Release
      -DCMAKE_CXX_COMPILER:FILEPATH=${CMAKE_CXX_COMPILER}
      -DCMAKE_MAKE_PROGRAM:FILEPATH=${CMAKE_MAKE_PROGRAM}
      -DPython_EXECUTABLE:FILEPATH=${Python_EXECUTABLE}
      -Dnanobind_DIR:PATH=${nanobind_DIR}
      -DPYVEK_NATIVE_BUILD:BOOL=ON
      -DPYVEK_VERSION:STRING=${PYVEK_VERSION}
      -DPYVEK_PGO_GENERATE:PATH=${pyvek_pgo_profile}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target pyvek
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON
    # The training run takes the place of an install.
    INSTALL_COMMAND ${CMAKE_COMMAND} -DPYTHON=${Python_EXECUTABLE} -DMODULE_DIR=<BINARY_DIR>
                    -DPROFILE_DIR=${pyvek_pgo_profile} -DSCRIPT=${CMAKE_SOURCE_DIR}/cmake/pgo_training.py
                    -P ${CMAKE_SOURCE_DIR}/cmake/pgo_train.cmake)
  foreach(target IN LISTS ARGN)
    add_dependencies(${target} pyvek_pgo_training)
  endforeach()
endfunction()
