# The mailbox database benchmark (bench/mailbox.sh); not part of the library or the tests.
add_executable(kiv_mailbox_bench "${CMAKE_SOURCE_DIR}/bench/MailboxDatabaseMain.cpp")
target_link_libraries(kiv_mailbox_bench PRIVATE ${lib})
