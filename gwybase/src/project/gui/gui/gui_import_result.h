#pragma once
// What one import run did with the scripts a page uploaded: which ran, which did not, and the
// statements that failed as the import folder's "error.log" recorded them during the run.
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace gui_import {

// The size of the file; 0 when it does not exist.
uint64_t FileSize(const std::string& path);

// The failed statements in the error log's text from byte `from` on (at most a bounded tail),
// as [{"statement", "error"}]. The log holds per failure the statement and a line
// "  -> error", lines ended by CR, and a "# time #" line before each run's failures.
Json::Value FailedStatements(const std::string& errorLog, uint64_t from);

// Sets "success", "done", "notRun", "refused" and "failed" in the message for the scripts
// (names as uploaded) that were moved into the import folder as prefix + name before the run.
// A refused script (set aside for its folder, with ".refused" added) is in "notRun" too.
void DescribeRun(const std::string& importFolder, const std::string& prefix, const std::vector<std::string>& scripts,
                 uint64_t errorLogBefore, Json::Value& message);

} // namespace gui_import
