# Fuzz targets. Every tests/fuzz/<dir>/NAME_fuzz.cpp defines LLVMFuzzerTestOneInput and becomes the program
# fuzz_NAME, linked with <dir>'s library like the tests of <dir>; its seed corpus is tests/fuzz/<dir>/corpus/NAME/.
# In the fuzzing configuration (KIV_SANITIZE=fuzzer, clang) the program is a libFuzzer fuzzer. In every other
# configuration it is linked with a replay driver instead, and CTest runs it once over its corpus
# (fuzz.NAME), so ordinary builds keep every seed passing.

function(kiv_add_fuzz_targets dir lib)
  set(fuzz_dir "${CMAKE_SOURCE_DIR}/tests/fuzz/${dir}")
  if(NOT IS_DIRECTORY "${fuzz_dir}" OR KIV_SANITIZE STREQUAL "thread")
    return()
  endif()
  if(NOT KIV_BUILD_TESTS AND NOT KIV_SANITIZE STREQUAL "fuzzer")
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${fuzz_dir}/*_fuzz.cpp")
  foreach(src IN LISTS sources)
    get_filename_component(stem "${src}" NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name "${stem}")
    set(exe "fuzz_${name}")
    add_executable(${exe} "${src}")
    target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    target_compile_definitions(${exe} PRIVATE KIV_LIBRARY_DIR="${KIV_LIBRARY_DIR}" KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${exe} PRIVATE ${lib})
    if(KIV_SANITIZE STREQUAL "fuzzer")
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    else()
      target_link_libraries(${exe} PRIVATE kiv_fuzz_replay)
      add_test(NAME fuzz.${name} COMMAND ${exe} "${fuzz_dir}/corpus/${name}")
      set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120
        ENVIRONMENT "LANG=C.UTF-8;KIV_LIBPATH=${KIV_LIBRARY_DIR};KIV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endif()
  endforeach()
endfunction()

if(NOT KIV_SANITIZE STREQUAL "fuzzer" AND KIV_BUILD_TESTS)
  add_library(kiv_fuzz_replay STATIC "${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzReplayMain.cpp")
endif()
