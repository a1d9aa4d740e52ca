#pragma once
// Golden files: expected schema texts kept as data in golden/ beside these tests, one
// "key<TAB>value" entry a line, in order. A change of the schema fails the comparison until
// the file is written again on purpose (GWY_UPDATE_GOLDEN=1) and the change is reviewed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using TGoldenEntries = std::vector<std::pair<std::string, std::string>>;

inline std::filesystem::path GoldenPath(const std::string& name)
{
    return std::filesystem::path(__FILE__).parent_path() / "golden" / name;
}

// The entries of a golden file; lines starting with "#" are notes for the reader.
inline TGoldenEntries ReadGolden(const std::string& name)
{
    TGoldenEntries entries;
    std::ifstream file(GoldenPath(name));
    EXPECT_TRUE(file.good()) << GoldenPath(name);
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << name << ": " << line;
        if (tab != std::string::npos)
            entries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return entries;
}

// The value of a key of a golden file; "" when the file has no such key.
inline std::string GoldenValue(const TGoldenEntries& entries, const std::string& key)
{
    for (const auto& [entryKey, value] : entries)
        if (entryKey == key)
            return value;
    ADD_FAILURE() << "no golden entry " << key;
    return std::string();
}

// Compares the entries with the golden file; GWY_UPDATE_GOLDEN=1 writes it from them first.
inline void ExpectGolden(const TGoldenEntries& actual, const std::string& name, const std::string& note)
{
    if (std::getenv("GWY_UPDATE_GOLDEN")) {
        std::ofstream file(GoldenPath(name));
        file << "# " << note << "\n# Written by the test with GWY_UPDATE_GOLDEN=1: only for an intended change.\n";
        for (const auto& [key, value] : actual) {
            ASSERT_EQ((key + value).find_first_of("\t\n"), std::string::npos) << key;
            file << key << '\t' << value << '\n';
        }
    }
    const TGoldenEntries golden = ReadGolden(name);
    ASSERT_EQ(actual.size(), golden.size()) << name;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].first, golden[i].first) << name << " entry " << i;
        EXPECT_EQ(actual[i].second, golden[i].second) << name << ": " << actual[i].first;
    }
}
