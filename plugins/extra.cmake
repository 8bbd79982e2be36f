# The benchmark's site-file server (bench/static-files.sh); not part of the library or the tests.
add_executable(kiv_site_file_server "${CMAKE_SOURCE_DIR}/bench/SiteFileServerMain.cpp")
target_link_libraries(kiv_site_file_server PRIVATE ${lib})
