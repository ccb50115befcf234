#pragma once
// A real main database in the test's own folder, with shorthands for seeding
// rows and reading them back: the one every store's tests use, under the
// names the storage tests know it by.

#include "storage/storage_test_support.hpp"
#include "support/records_file.hpp"

namespace qz::storage::testing {

using qz::testing::db_error;
using qz::testing::RecordsFile;

}  // namespace qz::storage::testing
