# One static library per subsystem directory, with sources found by glob so that adding a file needs no
# CMake edit. A directory may hold `extra.cmake` for targets of its own (shared libraries, executables);
# it is included after the directory's library exists.
#
# Tests: every tests/<dir>/*_test.cpp is its own executable, linked with the directory's library and the
# other non-test sources of tests/<dir>/ (fixtures and doubles; a *Main.cpp there is a program that the
# directory's extra.cmake builds and names in <library>_test_programs). A file named *_main_test.cpp brings its
# own main(); every other one uses gtest_main. Files named *_mt_test.cpp exercise threads and are the only
# ones built in the ThreadSanitizer configuration.
#
# Fuzz targets: tests/fuzz/<dir>/*_fuzz.cpp, linked with the directory's library (cmake/KIVFuzz.cmake).

add_library(kiv_external INTERFACE)
target_link_libraries(kiv_external INTERFACE
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl SQLite::SQLite3 XercesC::XercesC
  ICU::uc ICU::i18n ICU::data ZLIB::ZLIB Boost::headers Boost::regex Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(kiv_external INTERFACE "${CMAKE_SOURCE_DIR}")

function(kiv_target_name dir out)
  string(REPLACE "/" "_" name "${dir}")
  set(${out} "kiv_${name}" PARENT_SCOPE)
endfunction()

function(kiv_add_tests dir lib)
  set(test_dir "${CMAKE_SOURCE_DIR}/tests/${dir}")
  if(NOT IS_DIRECTORY "${test_dir}")
    return()
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${test_dir}/*.cpp")
  set(tests "")
  set(support "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND tests "${src}")
    elseif(NOT src MATCHES "/[^/]*Main\\.cpp$")
      list(APPEND support "${src}")
    endif()
  endforeach()

  kiv_target_name("${dir}" base)
  set(support_lib "")
  if(support)
    set(support_lib "${base}_testsupport")
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${lib} GTest::gtest GTest::gmock)
    target_include_directories(${support_lib} PUBLIC "${CMAKE_SOURCE_DIR}/tests")
  endif()

  foreach(src IN LISTS tests)
    get_filename_component(stem "${src}" NAME_WE)
    if(KIV_SANITIZE STREQUAL "thread" AND NOT src MATCHES "_mt_test\\.cpp$")
      continue()
    endif()
    set(exe "test_${base}_${stem}")
    string(REPLACE "kiv_" "" exe "${exe}")
    add_executable(${exe} "${src}")
    target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
    if(src MATCHES "_main_test\\.cpp$")
      target_link_libraries(${exe} PRIVATE ${lib} ${support_lib} GTest::gtest GTest::gmock)
    else()
      target_link_libraries(${exe} PRIVATE ${lib} ${support_lib} GTest::gtest GTest::gmock GTest::gtest_main)
    endif()
    # Libraries beyond the directory's own that its tests link (<library>_test_libraries, from extra.cmake).
    if(${lib}_test_libraries)
      target_link_libraries(${exe} PRIVATE ${${lib}_test_libraries})
    endif()
    # Programs the tests start (a directory's extra.cmake lists them in <library>_test_programs).
    if(${lib}_test_programs)
      add_dependencies(${exe} ${${lib}_test_programs})
    endif()
    target_compile_definitions(${exe} PRIVATE
      KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIV_BINARY_DIR="${CMAKE_BINARY_DIR}" KIV_LIBRARY_DIR="${KIV_LIBRARY_DIR}")
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600)
    # gtest_discover_tests flattens a list-valued ENVIRONMENT so that only its first variable arrives; set it
    # from an include file of our own, read by CTest after the discovered tests exist.
    set(env_file "${CMAKE_BINARY_DIR}/test-env/${exe}.cmake")
    file(WRITE "${env_file}"
      "if(${exe}_TESTS)\n"
      "  set_tests_properties(\${${exe}_TESTS} PROPERTIES ENVIRONMENT\n"
      "    \"LANG=C.UTF-8;KIV_LIBPATH=${KIV_LIBRARY_DIR};KIV_SOURCE_DIR=${CMAKE_SOURCE_DIR}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
  endforeach()
endfunction()

macro(kiv_layers)
  set(_below "")
  foreach(dir ${ARGN})
    kiv_target_name("${dir}" lib)
    set(src_dir "${CMAKE_SOURCE_DIR}/${dir}")
    set(sources "")
    if(IS_DIRECTORY "${src_dir}")
      file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${src_dir}/*.cpp" "${src_dir}/*.c")
      # Programs and loadable libraries are built by the directory's extra.cmake, not into its library; so
      # is a program/ folder, the body of a program that links layers above the directory's own.
      list(FILTER sources EXCLUDE REGEX "/(main|[^/]*Main)\\.cpp$")
      list(FILTER sources EXCLUDE REGEX "/shim/")
      list(FILTER sources EXCLUDE REGEX "/program/")
    endif()
    if(sources)
      add_library(${lib} STATIC ${sources})
      target_link_libraries(${lib} PUBLIC ${_below} kiv_external)
    else()
      add_library(${lib} INTERFACE)
      target_link_libraries(${lib} INTERFACE ${_below} kiv_external)
    endif()
    if(EXISTS "${src_dir}/extra.cmake")
      include("${src_dir}/extra.cmake")
    endif()
    if(KIV_BUILD_TESTS)
      kiv_add_tests("${dir}" ${lib})
    endif()
    kiv_add_fuzz_targets("${dir}" ${lib})
    list(APPEND _below ${lib})
  endforeach()
endmacro()
