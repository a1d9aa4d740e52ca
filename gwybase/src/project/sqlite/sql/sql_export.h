#pragma once
// Pieces of the table exports that callers writing their own SQL scripts share.
#include <cstdio>
#include <string>

// Writes the text as an SQL text value: between single quotes, each quote doubled. A
// carriage return or line feed is written as char(13) or char(10) joined with "||", so
// the value never breaks the line it stands on.
void WriteSqlText(std::FILE* file, const std::string& text);

// A column name split into words for a heading: RoomName gives "Room Name", while a run
// of capitals that ends the name stays whole (MessageID, TAA).
std::string SplitColumnWords(const std::string& name);
