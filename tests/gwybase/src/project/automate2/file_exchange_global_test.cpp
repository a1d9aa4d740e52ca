// The file-exchange base: folders from the configuration, the choice of the handler, one
// functor per key however often it registers, and which answers an automate takes.
#include <gtest/gtest.h>

#include <filesystem>

#include "gwybase/src/project/communication/communication_fixture.h"
#include "gwybase/src/project/postings/posting_fixture.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate2/file_exchange_global.h"
#include "project/automate2/file_exchange_host.h"

namespace {

// Hands out whatever the test puts in the public fields; DataPath stays empty unless a test sets
// it.
class TFakeExchangeHost : public TFileExchangeHost {
public:
    TSQLConfig* GetConfig() override { return Config; }
    TSQLGeneric* GetGeneric() override { return Generic; }
    std::vector<std::shared_ptr<TCommunicationHandler>> GetHandlers() override { return Handlers; }
    xstring GetDataPath() override { return DataPath; }

    xstring DataPath;
    TSQLConfig* Config = nullptr;
    TSQLGeneric* Generic = nullptr;
    std::vector<std::shared_ptr<TCommunicationHandler>> Handlers;
};

// Registers an answer functor and an event functor that leave notices, as the automates do.
class TExchange : public TFileExchangeGlobal {
public:
    using TFileExchangeGlobal::TFileExchangeGlobal;
    // Unregisters so that no handler keeps a functor bound to this destroyed object.
    ~TExchange() override { UnregisterCallbacks(); }

    // The base registration runs first. When it fails, for example with no handler at all, neither
    // functor is registered. Both functors store nullptr as their argument.
    bool RegisterCallbacks() override
    {
        if (!TFileExchangeGlobal::RegisterCallbacks())
            return false;
        RegisterFunctor(kAnswerKey, std::make_unique<FunctionPointer::TSpecificFunctor<TExchange, XXML*, void>>(
                                        this, &TExchange::OnAnswer, nullptr));
        RegisterFunctor(kDeviceEventKey, std::make_unique<FunctionPointer::TSpecificFunctor<TExchange, void*, void>>(
                                             this, &TExchange::OnEvent, nullptr));
        return true;
    }
    void OnAnswer(XXML* document)
    {
        // Only answers that IsAddressedTo matches against Reference leave a notice; the routing
        // cases below depend on this.
        if (document && IsAddressedTo(*document, Reference))
            PostNotice({false, 0, document->GetText(1)});
    }
    // The event number arrives packed in the pointer argument and is cast back to an integer.
    void OnEvent(void* event) { PostNotice({true, static_cast<int32_t>(reinterpret_cast<intptr_t>(event)), {}}); }

    // The routing cases below show ref 25601 reaching this default, while 257 reaches
    // ReferenceOf(1, 1).
    int32_t Reference = ReferenceOf(100, 1);
};

class TFileExchangeGlobalTest : public comm_test::TCommunicationTest {
protected:
    // Client 1 is registered so that GetClients has one enabled client. The host points at this
    // database's configuration and generic tables.
    void SetUp() override
    {
        comm_test::TCommunicationTest::SetUp();
        db.Generic->RegisterClient(1, "Hotel");
        exchangeHost.Config = db.Config.get();
        exchangeHost.Generic = db.Generic.get();
    }

    // The handler goes into the host's list, so an exchange built after this call sees it.
    std::shared_ptr<comm_test::TTestHandler> AddHandler(int32_t number, int32_t type)
    {
        auto made = std::make_shared<comm_test::TTestHandler>(host, number, type);
        exchangeHost.Handlers.push_back(made);
        return made;
    }

    TPostingDatabase db;
    TFakeExchangeHost exchangeHost;
};

// Only the first word of the local path is used: backslashes become slashes, a trailing slash is
// added and the folder is created. The remote path keeps its blanks.
TEST_F(TFileExchangeGlobalTest, LocalFolderIsTheFirstWordNormalisedAndCreated)
{
    const std::string base = db.Folder.Path();
    db.Config->SetValue("Config", "LocalDataPath", base + "\\pos\\exchange more words");
    db.Config->SetValue("Config", "RemoteDataPath", "d:\\pos data");
    TExchange exchange(exchangeHost);
    EXPECT_EQ(exchange.GetLocalDataPath(), base + "/pos/exchange/");
    EXPECT_TRUE(std::filesystem::is_directory(base + "/pos/exchange"));
    EXPECT_EQ(exchange.GetRemoteDataPath(), "d:/pos data/") << "taken whole, blanks kept";
    ASSERT_EQ(exchange.GetClients().size(), 2u);
    EXPECT_EQ(exchange.GetClients()[0], 1);
    EXPECT_EQ(exchange.GetClients()[1], 0) << "terminated by 0";
}

// A missing RemoteDataPath gives c:/tmp/, but one set to an empty value stays empty. The local
// path gains a trailing slash.
TEST_F(TFileExchangeGlobalTest, RemoteFolderDefaultsOnlyWhenAbsent)
{
    db.Config->SetValue("Config", "LocalDataPath", db.Folder.Path());
    {
        TExchange exchange(exchangeHost);
        EXPECT_EQ(exchange.GetRemoteDataPath(), "c:/tmp/");
        EXPECT_EQ(exchange.GetLocalDataPath(), db.Folder.Path() + "/");
    }
    db.Config->SetValue("Config", "RemoteDataPath", "");
    TExchange exchange(exchangeHost);
    EXPECT_EQ(exchange.GetRemoteDataPath(), "");
}

// With no LocalDataPath configured, the host's data path is used and created.
TEST_F(TFileExchangeGlobalTest, WithoutALocalFolderTheDataFolderServes)
{
    exchangeHost.DataPath = db.Folder.Path() + "/data/";
    TExchange exchange(exchangeHost);
    EXPECT_EQ(exchange.GetLocalDataPath(), db.Folder.Path() + "/data/");
    EXPECT_TRUE(std::filesystem::is_directory(db.Folder.Path() + "/data"));
}

// When no client is enabled, both folders stay empty even though both are configured.
TEST_F(TFileExchangeGlobalTest, WithoutEnabledClientBothFoldersStayEmpty)
{
    db.Generic->SetClientDisabled(1, true);
    db.Config->SetValue("Config", "LocalDataPath", db.Folder.Path());
    db.Config->SetValue("Config", "RemoteDataPath", "d:/pos/");
    TExchange exchange(exchangeHost);
    EXPECT_TRUE(exchange.GetClients().empty());
    EXPECT_EQ(exchange.GetLocalDataPath(), "");
    EXPECT_EQ(exchange.GetRemoteDataPath(), "");
}

// With no handler, registration fails and the token stays 0. A lone serial handler is taken, but a
// file device is preferred even when it comes second in the list.
TEST_F(TFileExchangeGlobalTest, TheFileDeviceIsChosenElseTheFirstHandler)
{
    TExchange none(exchangeHost);
    EXPECT_FALSE(none.RegisterCallbacks());
    EXPECT_EQ(none.GetToken(), 0u);

    const auto serial = AddHandler(3, TCommunicationHandler::TYPE_SERIAL);
    TExchange onlySerial(exchangeHost);
    EXPECT_TRUE(onlySerial.RegisterCallbacks());
    EXPECT_EQ(onlySerial.GetHandler(), serial.get());

    const auto file = AddHandler(4, TFileExchangeGlobal::kFileDevice);
    TExchange exchange(exchangeHost);
    EXPECT_TRUE(exchange.RegisterCallbacks());
    EXPECT_EQ(exchange.GetHandler(), file.get()) << "the file device, though not the first";
}

// A second registration keeps the token. One answer and two status changes give exactly three
// notices, so no functor was doubled; the running status arrives as event 2.
TEST_F(TFileExchangeGlobalTest, RegisteringTwiceLeavesOneFunctorPerKeyAndRemovalLeavesNone)
{
    const auto file = AddHandler(4, TFileExchangeGlobal::kFileDevice);
    TExchange exchange(exchangeHost);
    ASSERT_TRUE(exchange.RegisterCallbacks());
    const uint32_t token = exchange.GetToken();
    EXPECT_NE(token, 0u);
    ASSERT_TRUE(exchange.RegisterCallbacks());
    EXPECT_EQ(exchange.GetToken(), token) << "the token is kept";

    XXML answer("<dc><id>223</id><ref>25601</ref></dc>");
    file->DeliverCommandAnswer(answer);
    file->OnDeviceStatus(TCommunicationHandler::STATUS_RUNNING);
    file->OnDeviceStatus(TCommunicationHandler::STATUS_FAILED);
    const auto notices = exchange.TakeNotices();
    ASSERT_EQ(notices.size(), 3u) << "one functor per key";
    EXPECT_FALSE(notices[0].DeviceEvent);
    EXPECT_EQ(notices[0].Document, "<dc><id>223</id><ref>25601</ref></dc>");
    EXPECT_TRUE(notices[1].DeviceEvent);
    EXPECT_EQ(notices[1].Event, 2);
    EXPECT_EQ(notices[2].Event, 0) << "event 0 reaches the functor as its stored argument";

    exchange.UnregisterCallbacks();
    EXPECT_EQ(exchange.GetToken(), 0u);
    EXPECT_FALSE(file->HasFunctors(TFileExchangeGlobal::kAnswerKey));
    EXPECT_FALSE(file->HasFunctors(TFileExchangeGlobal::kDeviceEventKey));
}

// Two exchanges get different tokens. Answers whose ref is 0, missing or not a number reach both.
// A numeric ref reaches only the exchange it matches, even with leading whitespace. Ref 258 and a
// foreign root reach neither.
TEST_F(TFileExchangeGlobalTest, AnAnswerReachesTheAutomatesItIsAddressedTo)
{
    const auto file = AddHandler(4, TFileExchangeGlobal::kFileDevice);
    TExchange postings(exchangeHost);
    TExchange writer(exchangeHost);
    writer.Reference = TFileExchangeGlobal::ReferenceOf(1, 1);
    ASSERT_TRUE(postings.RegisterCallbacks());
    ASSERT_TRUE(writer.RegisterCallbacks());
    EXPECT_NE(postings.GetToken(), writer.GetToken());

    struct TCase {
        const char* Document;
        size_t Postings;
        size_t Writer;
    };
    const TCase cases[] = {
        {"<dc><id>233</id><ref>0</ref></dc>", 1, 1},
        {"<dc><id>233</id></dc>", 1, 1},
        {"<dc><id>233</id><ref>none</ref></dc>", 1, 1},
        {"<dc><id>200</id><ref> \t\n25601</ref></dc>", 1, 0},
        {"<dc><id>200</id><ref>257</ref></dc>", 0, 1},
        {"<dc><id>200</id><ref>258</ref></dc>", 0, 0},
        {"<other><ref>0</ref></other>", 0, 0},
    };
    for (const TCase& c : cases) {
        XXML document(c.Document);
        file->DeliverCommandAnswer(document);
        EXPECT_EQ(postings.TakeNotices().size(), c.Postings) << c.Document;
        EXPECT_EQ(writer.TakeNotices().size(), c.Writer) << c.Document;
    }
}

} // namespace
