#pragma once
// Names in the archive folder of the sales files: "postings." + local time as
// "%Y%m%d_%H%M%S_" + the smallest free number n + an ending.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "generic/date/xtime.h"

namespace SalesFileArchive {

// The folder + name for the smallest n from 1 up for which no file with any of the
// endings exists; empty when every number is taken.
std::string FreeName(const std::string& folder, const xtime& time, std::initializer_list<const char*> endings,
                     const char* ending);

// Moves the file to "<name>.txt" in the folder and compresses it to "<name>.txt.gz" (the
// ".txt" goes once the archive is written). The archive's path; empty when the move failed.
std::string Archive(const std::string& file, const std::string& folder, const xtime& time);

// Moves the file aside, uncompressed, to "<name><ending>"; the new path, empty on failure.
std::string MoveAside(const std::string& file, const std::string& folder, const xtime& time, const char* ending);

} // namespace SalesFileArchive
