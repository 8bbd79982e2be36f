#pragma once

// How a ClientRegistration is stored in a row of "COMPUTER_REGISTRATIONS": the statements of the
// registration database and the binding and reading of the thirteen columns.

#include <sqlite3.h>

#include "platform/FileLocation.h"
#include "platform/SQLite.h"
#include "registration/ClientRegistration.h"

namespace RelayRegistrationRows {

extern const char* const cInsertOrReplace;  // all thirteen columns
extern const char* const cSelectAll;        // all thirteen columns, ascending by ComputerID

// Read-write with the largest busy time-out: a writer waits for a locked database instead of failing.
SQLite::AutoDatabase Open(const FileLocation& database);

// Optional values absent and 0.0.0.0 versions are bound as NULL.
void Bind(sqlite3_stmt* statement, const ClientRegistration& registration);
// Throws the address, subnet and MAC readers' exceptions for a text that does not parse.
ClientRegistration Read(sqlite3_stmt* statement);

}  // namespace RelayRegistrationRows
