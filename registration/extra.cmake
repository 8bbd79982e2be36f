# The registration database benchmark (bench/registration-database.sh); not part of the library or the tests.
add_executable(kiv_registration_bench "${CMAKE_SOURCE_DIR}/bench/RegistrationDatabaseMain.cpp")
target_link_libraries(kiv_registration_bench PRIVATE ${lib})
