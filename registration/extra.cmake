# The registration database benchmark (bench/registration-database.sh); not part of the library or the tests.
add_executable(kiv_registration_bench "${CMAKE_SOURCE_DIR}/bench/RegistrationDatabaseMain.cpp")
target_link_libraries(kiv_registration_bench PRIVATE ${lib})

# The end-to-end harness (tests/e2e/): one runner program; every case file under tests/e2e/cases/ is a test of
# its own, run against the real KIVRelay program. Adding a case is adding a file.
if(KIV_BUILD_TESTS)
  file(GLOB kiv_e2e_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/e2e/*.cpp")
  add_executable(kiv_e2e_runner ${kiv_e2e_sources})
  target_link_libraries(kiv_e2e_runner PRIVATE kiv_registration_testsupport)
  target_include_directories(kiv_e2e_runner PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(kiv_e2e_runner PRIVATE
    KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  file(GLOB kiv_e2e_cases CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/e2e/cases/*.case")
  # Every case file must read, whether or not the relay program is built.
  foreach(kiv_e2e_case IN LISTS kiv_e2e_cases)
    get_filename_component(kiv_e2e_name "${kiv_e2e_case}" NAME_WE)
    add_test(NAME e2e.format.${kiv_e2e_name} COMMAND kiv_e2e_runner --parse "${kiv_e2e_case}")
  endforeach()
  if(TARGET KIVRelay)
    add_dependencies(kiv_e2e_runner KIVRelay)
    foreach(kiv_e2e_case IN LISTS kiv_e2e_cases)
      get_filename_component(kiv_e2e_name "${kiv_e2e_case}" NAME_WE)
      add_test(NAME e2e.${kiv_e2e_name} COMMAND kiv_e2e_runner "${kiv_e2e_case}")
      set_tests_properties(e2e.${kiv_e2e_name} PROPERTIES TIMEOUT 300
        ENVIRONMENT "LANG=C.UTF-8;KIV_BINARY_DIR=${CMAKE_BINARY_DIR};KIV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endforeach()
  endif()
endif()

# The registration benchmark through the relay (bench/registration.sh); needs the relay program.
if(KIV_BUILD_TESTS AND TARGET KIVRelay)
  add_executable(kiv_registration_relay_bench "${CMAKE_SOURCE_DIR}/bench/RegistrationRelayBenchMain.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/RelayUnderTest.cpp")
  target_link_libraries(kiv_registration_relay_bench PRIVATE kiv_registration_testsupport)
  target_include_directories(kiv_registration_relay_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(kiv_registration_relay_bench PRIVATE
    KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(kiv_registration_relay_bench KIVRelay)
endif()

# The registration's floor beside the relay (bench/registration-floor.sh): a bare libcurl loop on the relay's core.
if(KIV_BUILD_TESTS AND TARGET KIVRelay)
  add_executable(kiv_registration_floor_bench "${CMAKE_SOURCE_DIR}/bench/RegistrationFloorMain.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/RelayUnderTest.cpp")
  target_link_libraries(kiv_registration_floor_bench PRIVATE kiv_registration_testsupport CURL::libcurl)
  target_include_directories(kiv_registration_floor_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(kiv_registration_floor_bench PRIVATE
    KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(kiv_registration_floor_bench KIVRelay)
endif()
