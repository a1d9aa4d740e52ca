#pragma once
// What the posting and follow-up automates need beyond TAutomateHost: the road of a
// request to the PMS, the blocked lists, the stores and settings, the failed-postings log.
// The dispatcher implements it; tests use a fake that sends through a PMS client directly.
#include <cstdint>

#include "generic/string/xstring.h"
#include "project/automate/clientroom.h"

class TAutomate;
class TBlockedLists;
class TCallCalculation;
class TPosPosting;
class TSQLConfig;
class TSQLGeneric;
class TSQLInhouseState;
class TSQLMappings;
class TSQLPOS;
class XXML;

class TPostingServices {
public:
    virtual ~TPostingServices() = default;

    // Sends the request as a SOAP call named after its root element to the PMS of the
    // client; the answer reaches automate.ReceivePacket. False: not sent (the caller retries).
    virtual bool SendPacket(int32_t client, const XXML& request, TAutomate& automate) = 0;
    virtual TBlockedLists& GetBlockedLists() = 0;
    virtual bool IsFlagRegistered(const xstring& flag) = 0;
    // The guest of the reservation is announced in house again.
    virtual void AnnounceGuest(int32_t client, uint32_t resNo, const TClientRoom& room, int32_t roomType) = 0;

    // Null while the instance has none (or the posting object is not active).
    virtual TPosPosting* GetPosPosting() = 0;
    virtual TSQLPOS* GetPOS() = 0;
    virtual TSQLInhouseState* GetInhouseState() = 0;
    virtual TSQLGeneric* GetGeneric() = 0;
    virtual TSQLMappings* GetMappings() = 0;
    virtual TSQLConfig* GetConfig() = 0;
    // The instance's call-charge calculator; null while it has none.
    virtual TCallCalculation* GetCallCalculation() { return nullptr; }
    // The station text written as GWYIdent.
    virtual xstring GetStationText() = 0;
    // Adds "failpost.log" to the instance log; the channel mask of that file.
    virtual uint64_t AddFailedPostingsLog() = 0;
    // A line on the channels of the mask (0x100: the main log).
    virtual void Log(uint64_t channels, const xstring& text, int32_t level) = 0;
};
