#pragma once
// The common road of the simple and the article posting automates: a TAN, then the
// reservation or occupation enquiry, then one charge; a refused TAA blocks it, every
// other fault ends the order with a failure line and an interface error.
#include "project/automate3/posting_automate.h"
#include "project/postings/posting_settings.h"

class TChargePostingAutomate : public TPostingAutomate {
public:
    TChargePostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber,
                           int32_t automateClass, const char* function);

protected:
    void HandleDeviceMessage() override;
    // An answer this automate handles its own way, before the common ones; true when handled.
    virtual bool HandleOwnAnswer(const xstring& /*state*/, const xstring& /*root*/) { return false; }
    // An answer that fits no state: the order ends with a failure line.
    void UnexpectedAnswer(const xstring& state, const xstring& root);

    // The enquiries after the TAN; done when none can be sent.
    void StartEnquiries();
    // The start after the order's checks: a blocked code waits, then the TAN, then the enquiries.
    void StartCharge(bool blocked);
    // Builds and sends the charge.
    virtual void SendPostCharge(bool reservationChanged) = 0;
    // Fault 2003: report once, block, wait.
    virtual void TaaFailure() = 0;
    // "Simple posting", "Article posting".
    virtual xstring KindText() const = 0;
    void BlockTaa(uint32_t taa, const xstring& what);
    // The booking texts composed, noted and added, then GWYInfo; the request goes out.
    void FinishCharge(xstring main, xstring additional, bool reservationChanged);
    // Text and AddText when not empty, then GWYInfo.
    void AddBookingTexts(const xstring& main, const xstring& additional);

    TPosPostingSettings Settings;
};

class TSimplePostingAutomate : public TChargePostingAutomate {
public:
    static constexpr int32_t kMessageId = 20;

    TSimplePostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber,
                           int32_t automateClass);
    ~TSimplePostingAutomate() override;

protected:
    void Init() override;
    void HandleBufferedMessage() override;
    void SendPostCharge(bool reservationChanged) override;
    void TaaFailure() override;
    xstring KindText() const override { return "Simple posting"; }
};

class TArticlePostingAutomate : public TChargePostingAutomate {
public:
    static constexpr int32_t kMessageId = 21;

    TArticlePostingAutomate(TAutomateHost& host, TPostingServices& services, int32_t automateNumber,
                            int32_t automateClass);
    ~TArticlePostingAutomate() override;

protected:
    void Init() override;
    void HandleBufferedMessage() override;
    void SendPostCharge(bool reservationChanged) override;
    void TaaFailure() override;
    xstring KindText() const override { return "Article posting"; }

private:
    struct TArticle {
        bool Found = false;
        TDecimal Price;
        uint32_t Taa = 0;
        xstring Description;
    };
    TArticle LookUp();
};
