# The site-gather tests serve their parent with the registration tests' stub parent.
if(KIV_BUILD_TESTS)
  set(${lib}_test_libraries kiv_registration_testsupport)
endif()

# The site-gather benchmark (bench/site-gather.sh); not part of the library or the tests.
add_executable(kiv_site_gather_bench "${CMAKE_SOURCE_DIR}/bench/SiteGatherMain.cpp")
target_link_libraries(kiv_site_gather_bench PRIVATE ${lib})
