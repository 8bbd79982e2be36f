# The pacing benchmark's fetcher (bench/pacing-share.sh); not part of the library or the tests.
add_executable(kiv_paced_fetch "${CMAKE_SOURCE_DIR}/bench/PacedFetchMain.cpp")
target_link_libraries(kiv_paced_fetch PRIVATE ${lib} kiv_http_client)
