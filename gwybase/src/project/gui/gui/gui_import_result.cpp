// The result of an import run for the page that started it.
#include "project/gui/gui/gui_import_result.h"

#include <filesystem>
#include <fstream>

namespace gui_import {

namespace {

constexpr const char* kErrorLog = "error.log";
constexpr const char* kErrorMark = "  -> ";
constexpr const char* kRefusedEnding = ".refused";
// The most of a grown error log one answer reads.
constexpr uint64_t kMaxReadBytes = 64 * 1024;

bool Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The log's bytes from `from` to its end (its last kMaxReadBytes); all of it when it shrank.
std::string ReadFrom(const std::string& path, uint64_t from)
{
    const uint64_t size = FileSize(path);
    if (from > size)
        from = 0;
    if (size - from > kMaxReadBytes)
        from = size - kMaxReadBytes;
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(std::streamoff(from)))
        return std::string();
    std::string text(size - from, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return text;
}

} // namespace

uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

Json::Value FailedStatements(const std::string& errorLog, uint64_t from)
{
    Json::Value failures(Json::arrayValue);
    const std::string text = ReadFrom(errorLog, from);
    std::string statement;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind(kErrorMark, 0) == 0) {
            Json::Value failure(Json::objectValue);
            failure["statement"] = statement;
            failure["error"] = line.substr(std::string(kErrorMark).size());
            failures.append(failure);
            statement.clear();
        } else if (!line.empty() && !(line.front() == '#' && line.back() == '#')) {
            statement = line;
        }
    }
    return failures;
}

void DescribeRun(const std::string& importFolder, const std::string& prefix, const std::vector<std::string>& scripts,
                 uint64_t errorLogBefore, Json::Value& message)
{
    Json::Value done(Json::arrayValue);
    Json::Value notRun(Json::arrayValue);
    Json::Value refused(Json::arrayValue);
    for (const std::string& name : scripts) {
        const std::string path = importFolder + prefix + name;
        // A script that ran carries ".done"; one that stays was not run (unreadable, or no
        // database); one refused for its folder was set aside.
        if (!Exists(path) && Exists(path + ".done"))
            done.append(name);
        else
            notRun.append(name);
        if (!Exists(path) && Exists(path + kRefusedEnding))
            refused.append(name);
    }
    const Json::Value failed = FailedStatements(importFolder + kErrorLog, errorLogBefore);
    message["success"] = !done.empty() && notRun.empty() && failed.empty();
    message["done"] = done;
    message["notRun"] = notRun;
    message["refused"] = refused;
    message["failed"] = failed;
}

} // namespace gui_import
