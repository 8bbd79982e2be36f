# The benchmark's site-file server (bench/static-files.sh); not part of the library or the tests.
add_executable(kiv_site_file_server "${CMAKE_SOURCE_DIR}/bench/SiteFileServerMain.cpp")
target_link_libraries(kiv_site_file_server PRIVATE ${lib})

# The posted-results benchmark (bench/post-results.sh); needs the relay program and the end-to-end harness.
if(KIV_BUILD_TESTS AND TARGET KIVRelay AND TARGET kiv_registration_testsupport)
  add_executable(kiv_post_results_bench "${CMAKE_SOURCE_DIR}/bench/PostResultsBenchMain.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/RelayUnderTest.cpp")
  target_link_libraries(kiv_post_results_bench PRIVATE ${lib} kiv_registration_testsupport ZLIB::ZLIB)
  target_include_directories(kiv_post_results_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(kiv_post_results_bench PRIVATE
    KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(kiv_post_results_bench KIVRelay)
endif()

# Posted reports beside the durable-write floor of their disk (bench/report-floor.sh).
if(KIV_BUILD_TESTS AND TARGET KIVRelay AND TARGET kiv_registration_testsupport)
  add_executable(kiv_report_floor_bench "${CMAKE_SOURCE_DIR}/bench/ReportFloorMain.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/RelayUnderTest.cpp")
  target_link_libraries(kiv_report_floor_bench PRIVATE kiv_registration_testsupport)
  target_include_directories(kiv_report_floor_bench PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(kiv_report_floor_bench PRIVATE
    KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(kiv_report_floor_bench KIVRelay)
endif()
