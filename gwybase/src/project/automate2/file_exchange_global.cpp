// The file-exchange base: folders, clients, the choice of the file-device handler and the
// registration of the automate's callbacks.
#include "project/automate2/file_exchange_global.h"

#include <cctype>

#include "generic/exception/shared_lock.h"
#include "generic/filesystem/filesystem.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate2/file_exchange_host.h"
#include "project/communication/communicationhandler.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"

namespace {

// Backslashes become "/", a trailing "/" is added, UTF-8 becomes single bytes.
xstring NormalizedFolder(xstring path)
{
    XFileSystem().NormalizePath(path);
    path.Convert(xstring::CONVERT_UTF8_TO_LATIN1_C1);
    return path;
}

} // namespace

// When GetClients fails, clients keeps its prior content. ReadFolders skips all work when there
// are no clients.
TFileExchangeGlobal::TFileExchangeGlobal(TFileExchangeHost& host) : ExchangeHost(host)
{
    if (TSQLGeneric* const generic = host.GetGeneric()) {
        std::vector<int32_t> enabled;
        if (generic->GetClients(enabled))
            clients = std::move(enabled);
    }
    ReadFolders();
}

TFileExchangeGlobal::~TFileExchangeGlobal() { RemoveFunctors(); }

// The local folder comes from the config first, then the host's data path, then the application
// directory, and is created when missing. The remote folder falls back to kDefaultRemotePath.
void TFileExchangeGlobal::ReadFolders()
{
    TSQLConfig* const config = ExchangeHost.GetConfig();
    if (!config || clients.empty())
        return;
    scope_lock lock(*config);
    xstring local;
    config->Get<xstring>("Config", "LocalDataPath", local, xstring());
    // The working folders live in the data folder; the program folder only without one.
    if (local.empty())
        local = ExchangeHost.GetDataPath();
    if (local.empty())
        local = XFileSystem().GetApplicationDirectory();
    LocalDataPath = NormalizedFolder(local);
    const XFileSystem files;
    if (!LocalDataPath.empty() && !files.DirectoryExists(LocalDataPath))
        files.CreateDirectory(LocalDataPath);
    xstring remote;
    // Both folders are normalized the same way, so they always end in "/".
    config->GetString("Config", "RemoteDataPath", remote, kDefaultRemotePath);
    RemoteDataPath = NormalizedFolder(remote);
}

// Unregisters only when a handler and a token both exist; the token itself is kept.
void TFileExchangeGlobal::RemoveFunctors()
{
    if (handler && token != 0)
        handler->Unregister(token);
}

// Prefers the first handler of the file-device type; without one, the first handler in the list is
// used. Returns whether a handler is now held.
bool TFileExchangeGlobal::RegisterCallbacks()
{
    RemoveFunctors();
    std::shared_ptr<TCommunicationHandler> chosen;
    const auto handlers = ExchangeHost.GetHandlers();
    for (const auto& candidate : handlers)
        if (candidate && candidate->GetDeviceType() == kFileDevice) {
            chosen = candidate;
            break;
        }
    if (!chosen && !handlers.empty())
        chosen = handlers.front();
    handler = std::move(chosen);
    return handler != nullptr;
}

void TFileExchangeGlobal::UnregisterCallbacks()
{
    RemoveFunctors();
    token = 0;
}

// The current token is passed in, and a non-zero result replaces it, so later registrations share
// one token. Returns true whenever a handler exists, whatever Register returned.
bool TFileExchangeGlobal::RegisterFunctor(unsigned short key, std::unique_ptr<FunctionPointer::TFunctor> functor)
{
    if (!handler)
        return false;
    const uint32_t registered = handler->Register(key, std::move(functor), token);
    if (registered != 0)
        token = registered;
    return true;
}

// The queue is bounded: at kMaxNotices entries the oldest notice is dropped.
void TFileExchangeGlobal::PostNotice(TExchangeNotice notice)
{
    std::lock_guard<std::mutex> lock(noticeLock);
    if (notices.size() >= kMaxNotices)
        notices.pop_front();
    notices.push_back(std::move(notice));
}

// The swap empties the queue under the lock, so each notice is taken only once.
std::deque<TExchangeNotice> TFileExchangeGlobal::TakeNotices()
{
    std::lock_guard<std::mutex> lock(noticeLock);
    std::deque<TExchangeNotice> taken;
    taken.swap(notices);
    return taken;
}

// Skips leading whitespace, reads an optional sign, then digits up to the first non-digit.
// Examples: " -42x" gives -42, and text without digits gives 0. Once the value reaches (INT64_MAX
// - 9) / 10, further digits are ignored rather than overflowing.
int64_t TFileExchangeGlobal::ReadSigned(const xstring& text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    int64_t value = 0;
    bool digits = false;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        digits = true;
        if (value < (INT64_MAX - 9) / 10)
            value = value * 10 + (text[at] - '0');
    }
    if (!digits)
        return 0;
    return negative ? -value : value;
}

// The root must be "dc". A ref of 0, including an absent or unreadable one, addresses every
// receiver.
bool TFileExchangeGlobal::IsAddressedTo(const XXML& document, int32_t reference)
{
    if (document.GetRootName() != "dc")
        return false;
    const int64_t ref = ReadSigned(document.Get("dc", "ref"));
    return ref == 0 || ref == reference;
}
