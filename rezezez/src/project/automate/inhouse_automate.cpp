/*
 * Fills the write step of the file automate with the guest list, which BuildFile hands to
 * WriteRemoteFile. With no clients the content is the header line alone, and no store is needed.
 */
#include "project/automate/inhouse_automate.h"

#include "generic/exception/myexception.h"
#include "project/automate/inhouse_list.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"

TInhouseAutomate::TInhouseAutomate(TDispatcher& dispatcher, const xstring& targetName)
    : TInhouseFileAutomate(dispatcher, targetName)
{
}

// Stopped here so the run ends before this object's parts are destroyed.
TInhouseAutomate::~TInhouseAutomate() { Stop(platform::INFINITE); }

void TInhouseAutomate::BuildInhouseObject(xstring& out)
{
    out = inhouse_list::kHeader;
    if (GetClients().empty())
        return;
    TSQLInhouseState* const store = Owner.GetInstance().GetInhouseState();
    // With clients to list, a missing in-house store aborts the build with an exception.
    if (!store)
        throw TMyException("Inhouse", __FILE__, __LINE__, "BuildInhouseObject");
    inhouse_list::Build(out, GetClients(), *store, Owner.GetInstance().GetMappings());
}

bool TInhouseAutomate::BuildFile()
{
    xstring content;
    BuildInhouseObject(content);
    return WriteRemoteFile(content);
}
