// TConsole: the line interpreter, the prompt and the directory rules.
#include "project/admin/console/console.h"

#include <exception>

#include "generic/exception/myexception.h"

namespace {

xstring Lower(const xstring& text)
{
    xstring lower(text);
    lower.ToLower();
    return lower;
}

bool EndsWith(const xstring& text, char ch) { return !text.empty() && text.back() == ch; }

} // namespace

// Writes the prompt as "<Name>:<Path> # " in the prompt colour, or in red when there is no
// instance. The empty white write sets the colour for what the user types next. The output is
// flushed even when no prompt is written.
void TConsole::WritePrompt(bool prompt)
{
    if (prompt) {
        Output->Write(Name + ":" + Path + " # ", Instance ? colour::Prompt : colour::Red);
        Output->Write(xstring(), colour::White);
    }
    Output->Flush();
}

void TConsole::UnknownCommand(const xstring& line) { Output->Write("unknown command: " + line + "\r\n", colour::Grey); }

// Until the login succeeds, every line goes to the login dialogue.
void TConsole::ProcessLine(const xstring& typed)
{
    if (!IsLoggedIn()) {
        ProcessLogin(typed);
        return;
    }
    xstring line = typed;
    // Any line starting with "ls" or "ll" is rewritten to start with "dir". For example "ll /a"
    // becomes "dir /a", and "lsx" becomes "dirx".
    if (line.size() >= 2 && (line.compare(0, 2, "ls") == 0 || line.compare(0, 2, "ll") == 0))
        line = "dir" + line.substr(2);
    xstring first = Lower(line);
    first = first.substr(0, first.find(' '));
    // A bare ".." is turned into "cd.." in both the line and its lower-cased first word. Any
    // arguments after ".." are dropped.
    if (first == "..")
        line = first = "cd..";
    // The order of checks matters: directory changes come first, then "dir" (only in /user/), then
    // clearing the screen, and only then the command table.
    if (first == "cd" || first == "cd..")
        ChangeDirectory(line);
    else if (first == "dir" && Path == "/user/")
        ListSessions(line);
    else if (first == "clr" || first == "cls")
        Output->Control(console_code::ClearScreen);
    else if (!ExecuteCommand(line, GetRights()))
        UnknownCommand(line);
    // The logged-in state is read again after the command, so the prompt matches whatever state
    // the command left.
    WritePrompt(IsLoggedIn());
}

bool TConsole::ExecuteCommand(const xstring& line, int32_t rights)
{
    // An empty line counts as handled, so it gets a fresh prompt and no "unknown command" message.
    if (line.empty())
        return true;
    const xstring lower = Lower(line);
    for (const TCommand& command : Commands) {
        // An entry is skipped when it has no name, when it is bound to another directory, or when
        // it shares no bit with the caller's rights. The first entry in table order that matches
        // wins.
        if (command.Name.empty() || (!command.Path.empty() && command.Path != Path) || !(command.Rights & rights))
            continue;
        bool match = lower == command.Name;
        // A trailing '*' makes the name a prefix pattern on the lower-cased line. For example
        // "dir*" (stem 3) matches "dir /a", and a lone "*" matches any line.
        if (!match && lower.size() >= command.Name.size() && EndsWith(command.Name, '*')) {
            const size_t stem = command.Name.size() - 1;
            match = stem == 0 || lower.compare(0, stem, command.Name, 0, stem) == 0;
        }
        if (match) {
            // The handler gets the line as typed, not the lower-cased copy.
            RunHandler(command.Handler, line);
            return true;
        }
    }
    return false;
}

// A handler that fails (a missing part of the instance) ends the command, not the session.
void TConsole::RunHandler(THandler handler, const xstring& line)
{
    // Only std::exception is caught here. The message goes to the user, and the exception detail
    // is logged at a higher level number.
    try {
        (this->*handler)(line);
    } catch (const std::exception& failure) {
        Output->Write(xstring("command failed: ") + failure.what() + "\r\n", colour::Red);
        WriteLog("command '" + line + "' failed: " + failure.what(), 3);
        WriteLog("exception: " + ExceptionDetail(failure), 7);
    }
}

void TConsole::ChangeDirectory(const xstring& line)
{
    // The argument is the text after the first "cd", so both "cd x" and "cd.." work. Backslashes
    // are accepted as separators.
    const size_t cd = line.find("cd");
    xstring argument = cd == std::string::npos ? xstring() : xstring(line.substr(cd + 2));
    for (char& ch : argument)
        if (ch == '\\')
            ch = '/';
    argument.TrimLeft(' ');
    if (argument == "/") {
        Path = "/";
        return;
    }
    // Goes to the parent directory. For example "/a/b/" becomes "/a/b", then "/a", then "/a/".
    // From "/a/", the cut leaves "", which becomes "/".
    if (argument == ".." && Path != "/") {
        xstring parent = Path;
        parent.pop_back();
        parent = parent.substr(0, parent.rfind('/'));
        if (!EndsWith(parent, '/'))
            parent += "/";
        Path = parent;
        return;
    }
    // Trailing slashes are removed, and a relative name is appended to the current path. For
    // example Path "/task/" with "x" gives "/task/x", stored as "/task/x/".
    argument.TrimRight('/');
    const xstring target = !argument.empty() && argument[0] == '/' ? argument : xstring(Path + argument);
    // AttachDevice is tried only when the target is not a known directory.
    if (IsDirectory(target) || AttachDevice(target)) {
        Path = target + "/";
        return;
    }
    // ".." at the root ends up here as "/..", and it fails silently.
    if (target != "/..")
        Output->Write("directory not found\r\n", colour::Grey);
}
