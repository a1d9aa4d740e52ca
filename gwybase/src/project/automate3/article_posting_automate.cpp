// The article posting automate: an article's price times the quantity, charged to a guest.
#include "generic/xml/xmlwrapper.h"
#include "project/automate/flagsxml.h"
#include "project/automate3/blocked_lists.h"
#include "project/automate3/charge_posting_automate.h"
#include "project/automate3/posting_values.h"
#include "project/dispatcher/queued_message.h"
#include "project/postings/pos_posting.h"
#include "project/sqlite/sql/sql_pos.h"

using namespace posting_values;

TArticlePostingAutomate::TArticlePostingAutomate(TAutomateHost& host, TPostingServices& services,
                                                 int32_t automateNumber, int32_t automateClass)
    : TChargePostingAutomate(host, services, automateNumber, automateClass, "TArticlePostingAutomate")
{
    // Classes 2 and above use the short idle timeout.
    IdleTimeout = automateClass >= 2 ? kShortIdleTimeout : kDefaultIdleTimeout;
}

TArticlePostingAutomate::~TArticlePostingAutomate()
{
    Stop(platform::INFINITE);
}

void TArticlePostingAutomate::Init()
{
    MessageIDs = {kMessageId};
    AddState("Posting enquiry sent");
}

TArticlePostingAutomate::TArticle TArticlePostingAutomate::LookUp()
{
    TArticle article;
    if (TSQLPOS* const pos = Services.GetPOS())
        article.Found = pos->GetArticle(GetOutletNumber(), static_cast<uint32_t>(ParamInt("AN")), article.Price,
                                        article.Taa, article.Description, !HalvikEncoding);
    return article;
}

void TArticlePostingAutomate::HandleBufferedMessage()
{
    // Busy with no time limit while the posting is handled.
    ChangeState(STATE_BUSY, kInfinite, false);
    // Settings are read again for each message, so the current templates are used.
    if (TPosPosting* const posting = Services.GetPosPosting())
        Settings = posting->GetSettings();
    const uint32_t number = static_cast<uint32_t>(ParamInt("AN"));
    // A missing or zero article number drops the message without any retry.
    if (number == 0) {
        Log(Cat("Article posting with missing or zero article number ref: ", BufferedMessage->Ref, " deleted"), 6);
        ChangeToIdleState(REASON_DONE);
        return;
    }
    const TArticle article = LookUp();
    TBlockedLists& blocked = Services.GetBlockedLists();
    // An unknown article is reported only once per number, because the block list records it; the
    // message is then served again after kBlockedDelay, until the article exists.
    if (!article.Found) {
        if (!blocked.IsBlocked(TBlockedLists::KIND_ARTICLE, number)) {
            ReportError(Cat("For an article posting from device ", GetOutletNumber(), " with article number ", number,
                            " no article is defined in the interface. Please create a corresponding article as soon "
                            "as possible because ALL further postings are blocked until this problem has been "
                            "solved."));
            blocked.Block(TBlockedLists::KIND_ARTICLE, number);
        }
        ServeAgain(kBlockedDelay);
        return;
    }
    // StartCharge is told whether the article's TAA is blocked.
    StartCharge(blocked.IsBlocked(TBlockedLists::KIND_TAA, article.Taa));
}

void TArticlePostingAutomate::SendPostCharge(bool reservationChanged)
{
    if (!ReadyToBook())
        return;
    xstring main = Settings.TemplateArticleMainText;
    xstring additional = Settings.TemplateArticleAdditionalText;
    const uint32_t outlet = GetOutletNumber();
    int32_t hotel = 0;
    const xstring outletText = OutletDescription(outlet, hotel);
    const uint32_t number = static_cast<uint32_t>(ParamInt("AN"));
    // The article is looked up again here rather than reusing the result from
    // HandleBufferedMessage.
    const TArticle article = LookUp();
    const int64_t ordered = ParamInt("QU");
    // A missing or zero quantity charges one, while the QU placeholder still shows the ordered
    // value, 0.
    const int64_t quantity = ordered == 0 ? 1 : ordered;
    const xtime stamp = TimeOf(Param("TS"));
    for (xstring* text : {&main, &additional}) {
        Replace(*text, "OL", std::to_string(outlet));
        Replace(*text, "OD", outletText);
        Replace(*text, "AN", std::to_string(number));
        Replace(*text, "PT", article.Description);
        Replace(*text, "QU", std::to_string(static_cast<uint32_t>(ordered)));
    }
    BuildRequest("PostCharge", "",
                 {{"GRXHotel", std::to_string(MessageClient())},
                  {"GWYIdent", Services.GetStationText()},
                  {"ResNo", std::to_string(ChargedReservation)},
                  {"ExtRegister", std::to_string(outlet)},
                  {"Quantity", std::to_string(quantity)},
                  {"Amount", AmountText(article.Price)},
                  {"TAA", std::to_string(article.Taa)},
                  {"TAN", std::to_string(static_cast<uint32_t>(ParamInt("TN")))}});
    // The time placeholders are filled after BuildRequest; DT and TM use the message's own
    // parameter when it is present.
    for (xstring* text : {&main, &additional}) {
        Replace(*text, "TS", FormatTime(stamp, "%Y.%m.%d %H:%M"));
        Replace(*text, "DT", Param("DT").empty() ? FormatTime(stamp, "%Y%m%d") : Param("DT"));
        Replace(*text, "TM", Param("TM").empty() ? FormatTime(stamp, "%H:%M") : Param("TM"));
    }
    FinishCharge(main, additional, reservationChanged);
    // TOTAL is the price times the quantity: 2.50 × 3 gives 7.50. A quantity of 1 or less leaves
    // the bare price.
    TDecimal total = article.Price;
    if (quantity > 1)
        total.Multiply(TDecimal(static_cast<double>(quantity), 0));
    BufferedCommand->SetText("TOTAL", AmountText(total));
    SendRequest("Posting enquiry sent");
}

void TArticlePostingAutomate::TaaFailure()
{
    const TArticle article = LookUp();
    // The TAA is taken from a fresh lookup, so the block applies to the article's current TAA.
    BlockTaa(article.Taa, Cat("an article posting with OL ", GetOutletNumber(), ", AN ", ParamInt("AN")));
}
