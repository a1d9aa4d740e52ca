#pragma once
// A console on "a running instance": the listener with the recording host and its fakes, a
// real interface database (every table with its default rows, and the message table) on a
// temp folder, and a telnet client logged in as the account with every role.
#include <memory>
#include <string>

#include "console_test_support.h"
#include "gwybase/src/project/sqlite/schema_fixture.h"
#include "project/sqlite/sql/sql_messages.h"

namespace consoletest {

// The text without colour sequences.
inline std::string StripColours(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            const size_t end = text.find_first_of("mhlJHt", i + 2);
            if (end != std::string::npos) {
                i = end;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

// The text without the console's own colour codes ("\033[38;5;Nm"); other escape bytes stay.
inline std::string DropColourCodes(const std::string& text)
{
    std::string plain;
    const std::string start = "\033[38;5;";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, start.size(), start) == 0) {
            const size_t end = text.find('m', i + start.size());
            if (end != std::string::npos &&
                text.find_first_not_of("0123456789", i + start.size()) == end) {
                i = end;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

// Every line with its trailing blanks removed.
inline std::string TrimLines(const std::string& text)
{
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        out += line;
        if (end == std::string::npos)
            break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

struct TInstanceConsole : TConsoleFixture {
    explicit TInstanceConsole(const std::string& user = "admin", const std::string& password = "Secret-1")
    {
        Messages = std::make_unique<TSQLMessages>(Db.Master.get(), false);
        Host.Database = Db.Master.get();
        Host.Config = Db.Config.get();
        Client = LogIn(user, password);
        if (const auto session = OnlySession())
            Id = session->GetId();
    }

    // The answer to line, prompt and colours removed.
    std::string Run(const std::string& line)
    {
        const std::string reply = Client->Command(line);
        return StripColours(reply.substr(0, reply.rfind("\033[38;5;117m")));
    }
    // The answer to line as sent, prompt removed.
    std::string Raw(const std::string& line)
    {
        const std::string reply = Client->Command(line);
        return reply.substr(0, reply.rfind("\033[38;5;117m"));
    }
    void Cd(const std::string& path) { Run("cd " + path); }
    void AddMessage(int automate, const std::string& command)
    {
        Db.Connection().Exec("INSERT INTO Messages (Client,MessageID,Automate,AutomateClass,QueueClient,ResNo,Command) "
                             "VALUES (1,22," +
                             std::to_string(automate) + ",0,0,0,'" + command + "');");
    }

    TSchemaDatabase Db;
    std::unique_ptr<TSQLMessages> Messages;
    std::unique_ptr<TClient> Client;
    uint32_t Id = 0;
};

} // namespace consoletest
