# The mailbox database benchmark (bench/mailbox.sh); not part of the library or the tests.
add_executable(kiv_mailbox_bench "${CMAKE_SOURCE_DIR}/bench/MailboxDatabaseMain.cpp")
target_link_libraries(kiv_mailbox_bench PRIVATE ${lib})
# The clean-up sweep beside find -delete (bench/mailbox.sh).
add_executable(kiv_mailbox_cleanup_bench "${CMAKE_SOURCE_DIR}/bench/MailboxCleanupMain.cpp")
target_link_libraries(kiv_mailbox_cleanup_bench PRIVATE ${lib})
