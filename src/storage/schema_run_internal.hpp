#pragma once
// The start-up schema run of the main database: every step from the pragmas
// to the last table, in its fixed order, on the bare connection that
// open_main_database has just opened (before the Database handle exists, so
// the run takes no lock). On a file whose stamp says this build's run would
// find no schema work (schema_stamp_internal.hpp) only the steps' work on
// rows runs; a whole run that changed no schema stamps the file. A fatal step ends the run with its DatabaseError;
// everything done before it stays applied, and a rebuild left inside its
// transaction is rolled back when the caller drops the connection.

#include "core/result.hpp"

namespace qz::storage {

class Connection;

Result<void> run_schema(Connection& connection);

}  // namespace qz::storage
