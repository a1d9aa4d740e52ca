/*
 * Builds the "dc" request documents of the remote file commands and reads answers and notices into
 * TAnswer. Build always writes "id" and "ref" first, then the caller's fields in the order given.
 * Read takes each known child of "dc" through ReadSigned, so a missing or non-numeric element
 * reads as 0, and collects the "lst" entries in document order.
 */
#include "project/automate2/remote_file_command.h"

#include "generic/xml/xmlwrapper.h"
#include "project/automate2/file_exchange_global.h"

namespace RemoteFile {

namespace {

// The signed reading is cut to 32 bits unsigned: "-1" becomes 4294967295, which HasFile treats as
// no file opened.
uint32_t Unsigned(const xstring& text) { return static_cast<uint32_t>(TFileExchangeGlobal::ReadSigned(text)); }

} // namespace

std::string Build(int32_t id, int32_t reference, const TFields& fields)
{
    XXML document("<dc/>");
    XNode* const root = document.GetRootNode();
    document.AddTag(root, "id", std::to_string(id));
    document.AddTag(root, "ref", std::to_string(reference));
    for (const auto& [name, value] : fields)
        document.AddTag(root, name, value);
    return document.GetText(XXML::PRINT_TREE);
}

bool TAnswer::Read(const XXML& document)
{
    if (document.GetRootName() != "dc")
        return false;
    const auto field = [&](const char* name) { return document.Get("dc", name); };
    Id = static_cast<int32_t>(TFileExchangeGlobal::ReadSigned(field("id")));
    // Ref and Remain keep the full 64-bit reading; the other numbers are narrowed to 32 bits.
    Ref = TFileExchangeGlobal::ReadSigned(field("ref"));
    Err = Unsigned(field("err"));
    File = field("file");
    Source = field("source");
    Dir = field("dir");
    FileNo = Unsigned(field("fileno"));
    Size = Unsigned(field("st_size"));
    Length = Unsigned(field("length"));
    Remain = TFileExchangeGlobal::ReadSigned(field("remain"));
    Crc = Unsigned(field("crc"));
    Cid = Unsigned(field("cid"));
    // Cleared first, so a TAnswer read again keeps no entries of an earlier document.
    List.clear();
    XNode* list = nullptr;
    if (document.FindNode("dc", "lst", &list) && list) {
        XNode* entry = nullptr;
        // Walks every "file" child of "lst" in order; a missing "action" attribute reads as 0.
        for (bool found = document.ExistTag(list, "file", &entry); found && entry;
             found = document.NextTag(entry, &entry, "file"))
            List.push_back({document.GetAttr(entry, "name"),
                            static_cast<int32_t>(TFileExchangeGlobal::ReadSigned(document.GetAttr(entry, "action")))});
    }
    return true;
}

} // namespace RemoteFile
