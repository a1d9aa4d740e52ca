#pragma once
// TInhouseAutomate: the guest-list writer for the tills; it writes the list of guests in
// house over the target file (the project gives "HOTEL.IMP").
#include "project/automate/inhouse_file_automate.h"

class TInhouseAutomate : public TInhouseFileAutomate {
public:
    static constexpr const char* kTargetName = "HOTEL.IMP";

    TInhouseAutomate(TDispatcher& dispatcher, const xstring& targetName);
    ~TInhouseAutomate() override;

    // The header and one row per listed guest; throws "Inhouse" without an in-house store.
    void BuildInhouseObject(xstring& out);

protected:
    bool BuildFile() override;
};
