# One static library per subsystem directory, with sources found by glob so that adding a file needs no
# CMake edit. A directory may hold `extra.cmake` for targets of its own (shared libraries, executables);
# it is included after the directory's library exists.
#
# Tests: the tests/<dir>/*_test.cpp files of a directory are one program, test_<dir>, linked with the
# directory's library, the other non-test sources of tests/<dir>/ (fixtures and doubles; a *Main.cpp there is a
# program that the directory's extra.cmake builds and names in <library>_test_programs) and tests/support/.
# Files named *_mt_test.cpp exercise threads: they are a second program, test_<dir>_mt, the only one built in
# the ThreadSanitizer configuration. A file named *_main_test.cpp brings its own main() and is a program of its
# own, and so is a file that replaces the global operator new (itself or through support/CountingOperatorNew.h);
# the others use gtest_main. Every TEST is still a ctest test run in a process of its own, so test files of one
# directory share a program but never a process; names a test file defines outside an anonymous namespace must
# not clash with another file's of the directory.
#
# Fuzz targets: tests/fuzz/<dir>/*_fuzz.cpp, linked with the directory's library (cmake/KIVFuzz.cmake).

# Test builds keep debug information beside each object (.dwo) rather than copying it into every program that
# links the object: the test programs each link most layers. (Not with link-time optimisation, which has none.)
option(KIV_SPLIT_DEBUG_INFO "Split debug information out of the objects of a test build" ON)
if(KIV_BUILD_TESTS AND KIV_SPLIT_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT KIV_SANITIZE STREQUAL "fuzzer" AND NOT KIV_LTO)
  add_compile_options(-gsplit-dwarf)
endif()

add_library(kiv_external INTERFACE)
target_link_libraries(kiv_external INTERFACE
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl SQLite::SQLite3 XercesC::XercesC
  ICU::uc ICU::i18n ICU::data ZLIB::ZLIB Boost::headers Boost::regex Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(kiv_external INTERFACE "${CMAKE_SOURCE_DIR}")

# The loopback clients of tests/support (sockets from 127.0.0.2 and up, epoll-driven crowds): no gtest, no TLS,
# built without the tests too, for the hostile-client bench.
set(kiv_loopbackclients_sources
  "${CMAKE_SOURCE_DIR}/tests/support/LoopbackSockets.cpp" "${CMAKE_SOURCE_DIR}/tests/support/LoopbackCrowds.cpp")
add_library(kiv_loopbackclients STATIC ${kiv_loopbackclients_sources})
target_link_libraries(kiv_loopbackclients PUBLIC Threads::Threads)
target_include_directories(kiv_loopbackclients PUBLIC "${CMAKE_SOURCE_DIR}/tests")

# The support every test directory shares (tests/support/): the HTTP test peer and client, and the above.
if(KIV_BUILD_TESTS)
  file(GLOB kiv_testsupport_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
  list(REMOVE_ITEM kiv_testsupport_sources ${kiv_loopbackclients_sources})
  add_library(kiv_testsupport STATIC ${kiv_testsupport_sources})
  target_link_libraries(kiv_testsupport PUBLIC kiv_loopbackclients OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  target_include_directories(kiv_testsupport PUBLIC "${CMAKE_SOURCE_DIR}/tests")
endif()

function(kiv_target_name dir out)
  string(REPLACE "/" "_" name "${dir}")
  set(${out} "kiv_${name}" PARENT_SCOPE)
endfunction()

# The test files of an optimised build are compiled lighter than the product: at -O1 with line tables only
# (-g1), which halves their compile, most of a cold test build; those of a Debug build at -O0 as the product,
# with line tables only too (a sixth less). The product libraries they link, the test support libraries (the
# benchmarks link them too) and the programs stay as the build type says, with full debug information. A test
# program keeps its own copy of an inline function it instantiates (the linker takes the first), compiled as the
# test file is. A backtrace through a test file has its lines; a debugger shows no locals of test code (set
# KIV_TEST_CODE_OPTIONS empty for that). Empty: as the build type says.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
  set(kiv_test_code_default "-O1;-g1")
elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(kiv_test_code_default "-g1")
else()
  set(kiv_test_code_default "")
endif()
set(KIV_TEST_CODE_OPTIONS "${kiv_test_code_default}" CACHE STRING
  "Compile options of the test files (and their precompiled header), after the build type's own")

# The headers every test file includes, precompiled once for all test programs (kiv_test_pch, at the end).
set(KIV_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map>
  <memory> <mutex> <set> <sstream> <string> <thread> <utility> <vector>)

# A test program: the sources, linked with the directory's library, its test support and the libraries and
# programs its extra.cmake names; gtest's own main unless `own_main`. Every TEST is a ctest test of its own,
# run in a process of its own.
function(kiv_add_test_program exe lib support_lib own_main)
  add_executable(${exe} ${ARGN})
  target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_options(${exe} PRIVATE ${KIV_TEST_CODE_OPTIONS})
  target_link_libraries(${exe} PRIVATE ${lib} ${support_lib} kiv_testsupport GTest::gtest)
  if(NOT own_main)
    target_link_libraries(${exe} PRIVATE GTest::gtest_main)
  endif()
  list(LENGTH ARGN source_count)
  if(source_count GREATER 1)
    target_precompile_headers(${exe} REUSE_FROM kiv_test_pch)
    kiv_cache_precompiled(${exe})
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
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
endfunction()

# ccache caches a compile that uses a precompiled header only when told that the header's macros and
# time stamps may be trusted, and, in its preprocessor mode, when the compiler names the header it used.
function(kiv_cache_precompiled target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CMAKE_CXX_COMPILER_LAUNCHER}")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# The tests of one directory: tests/<dir>/**/*_test.cpp make one program, test_<dir> (its *_mt_test.cpp files
# another, test_<dir>_mt, the only one built in the ThreadSanitizer configuration); a *_main_test.cpp brings its
# own main() and stays a program of its own, test_<dir>_<stem>, as does a file that replaces the global
# operator new. Every other source of tests/<dir>/ but *Main.cpp is the directory's test support library.
function(kiv_add_tests dir lib)
  set(test_dir "${CMAKE_SOURCE_DIR}/tests/${dir}")
  if(NOT IS_DIRECTORY "${test_dir}")
    return()
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${test_dir}/*.cpp")
  set(tests "")
  set(mt_tests "")
  set(main_tests "")
  set(support "")
  set(own_tests "")
  foreach(src IN LISTS all_sources)
    set(allocator "")
    if(src MATCHES "_test\\.cpp$")
      file(STRINGS "${src}" allocator REGEX "void\\* operator new|support/CountingOperatorNew\\.h" LIMIT_COUNT 1)
    endif()
    if(src MATCHES "_main_test\\.cpp$")
      list(APPEND main_tests "${src}")
    elseif(allocator)
      list(APPEND own_tests "${src}")
    elseif(src MATCHES "_mt_test\\.cpp$")
      list(APPEND mt_tests "${src}")
    elseif(src MATCHES "_test\\.cpp$")
      list(APPEND tests "${src}")
    elseif(NOT src MATCHES "/[^/]*Main\\.cpp$")
      list(APPEND support "${src}")
    endif()
  endforeach()

  kiv_target_name("${dir}" base)
  string(REPLACE "kiv_" "test_" program "${base}")
  set(support_lib "")
  if(support)
    set(support_lib "${base}_testsupport")
    add_library(${support_lib} STATIC ${support})
    target_link_libraries(${support_lib} PUBLIC ${lib} kiv_testsupport GTest::gtest)
    target_include_directories(${support_lib} PUBLIC "${CMAKE_SOURCE_DIR}/tests")
  endif()

  if(mt_tests)
    kiv_add_test_program(${program}_mt ${lib} "${support_lib}" FALSE ${mt_tests})
  endif()
  # A file that replaces the global operator new (to count allocations) would replace it for every test of a
  # shared program, and hide the sanitizers' own checks of new and delete from them: it is a program of its own
  # (seen when CMake configures: a replacement added to a file already there counts from the next configure).
  foreach(src IN LISTS own_tests)
    get_filename_component(stem "${src}" NAME_WE)
    if(src MATCHES "_mt_test\\.cpp$" OR NOT KIV_SANITIZE STREQUAL "thread")
      kiv_add_test_program(${program}_${stem} ${lib} "${support_lib}" FALSE "${src}")
    endif()
  endforeach()
  if(KIV_SANITIZE STREQUAL "thread")
    return()
  endif()
  if(tests)
    kiv_add_test_program(${program} ${lib} "${support_lib}" FALSE ${tests})
  endif()
  foreach(src IN LISTS main_tests)
    get_filename_component(stem "${src}" NAME_WE)
    kiv_add_test_program(${program}_${stem} ${lib} "${support_lib}" TRUE "${src}")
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
      if(KIV_PRODUCT_PRECOMPILED_HEADERS)
        target_precompile_headers(${lib} REUSE_FROM kiv_product_pch)
        kiv_cache_precompiled(${lib})
      endif()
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

# The standard headers most of the product's library files include, precompiled once for all the layer libraries
# (compiled as they are: position-independent, no definitions of their own): parsing them is much of a
# library file's compile in the Debug builds. The programs and loadable libraries compile without it, and so
# does an optimised build, where it saves little and every object's debug names would list the whole header.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(kiv_product_pch_default
    <algorithm> <atomic> <cstdint> <cstring> <exception> <functional> <limits> <map> <memory> <mutex> <optional>
    <set> <stdexcept> <string> <unordered_map> <utility> <vector>)
else()
  set(kiv_product_pch_default "")
endif()
set(KIV_PRODUCT_PRECOMPILED_HEADERS "${kiv_product_pch_default}" CACHE STRING
  "Headers precompiled for the layer libraries (empty: none)")
if(KIV_PRODUCT_PRECOMPILED_HEADERS)
  set(kiv_product_pch_source "${CMAKE_BINARY_DIR}/generated/kiv_product_pch.cpp")
  file(CONFIGURE OUTPUT "${kiv_product_pch_source}" CONTENT "// The precompiled header's own translation unit.\n")
  add_library(kiv_product_pch OBJECT "${kiv_product_pch_source}")
  target_link_libraries(kiv_product_pch PRIVATE kiv_external)
  target_precompile_headers(kiv_product_pch PRIVATE ${KIV_PRODUCT_PRECOMPILED_HEADERS})
  kiv_cache_precompiled(kiv_product_pch)
endif()

# One precompiled header for every test program (each of its own would cost some 60 MB a program): compiled
# as the programs' sources are, position-independent for an executable, with their definitions.
if(KIV_BUILD_TESTS)
  set(kiv_test_pch_source "${CMAKE_BINARY_DIR}/generated/kiv_test_pch.cpp")
  file(CONFIGURE OUTPUT "${kiv_test_pch_source}" CONTENT "// The precompiled header's own translation unit.\n")
  add_library(kiv_test_pch OBJECT "${kiv_test_pch_source}")
  set_target_properties(kiv_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(kiv_test_pch PRIVATE -fPIE ${KIV_TEST_CODE_OPTIONS})
  target_link_libraries(kiv_test_pch PRIVATE kiv_external GTest::gtest)
  target_compile_definitions(kiv_test_pch PRIVATE
    KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIV_BINARY_DIR="${CMAKE_BINARY_DIR}" KIV_LIBRARY_DIR="${KIV_LIBRARY_DIR}")
  target_precompile_headers(kiv_test_pch PRIVATE ${KIV_TEST_PRECOMPILED_HEADERS})
  kiv_cache_precompiled(kiv_test_pch)
endif()
