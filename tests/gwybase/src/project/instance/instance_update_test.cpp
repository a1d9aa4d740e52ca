// Self-update from packages built by Python's zipfile.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "instance_fixture.h"
#include "update_package.h"
#include "generic/crypto/md5.h"
#include "generic/filesystem/filesystem.h"
#include "project/instance/instance_update.h"

namespace fs = std::filesystem;

// Each test starts with an instance, a bin folder holding "old program" as rezezez with mode 0750,
// and an update folder only the owner can use. The package is always update/rezezez.zip.
class InstanceUpdateTest : public InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        MakeInstance();
        fs::create_directories(Bin());
        fs::create_directories(Update());
        // Owner-only access is the accepted case; PackageInAFolderOthersCanWriteIsRefused widens
        // it and expects refusal.
        fs::permissions(Update(), fs::perms::owner_all);
        std::ofstream(Bin() + "rezezez") << "old program";
        fs::permissions(Bin() + "rezezez", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    std::string Bin() const { return Data() + "bin/"; }
    std::string Update() const { return Data() + "update/"; }
    std::string Package() const { return Update() + "rezezez.zip"; }
    // A package with the given items (name, content).
    void MakePackage(const std::vector<std::pair<std::string, std::string>>& items) const
    {
        MakeUpdatePackage(Data(), Package(), items);
    }
    // The shutdown and restartWeb hooks only count their calls, so tests can see whether
    // SelfUpdate asked for them.
    TUpdateContext Context()
    {
        TUpdateContext context;
        context.log = instance_.get();
        context.programFolder = Bin();
        context.programFileName = "rezezez";
        context.updateFolder = Update();
        context.shutdown = [this] { ++shutdowns_; };
        context.restartWeb = [this] { ++webRestarts_; };
        return context;
    }
    bool Logged(const std::string& text)
    {
        // WaitFor retries HasLine until it finds the text, so a line still in flight when
        // SelfUpdate returns still counts.
        return WaitFor([&] { return HasLine(7, text); });
    }

    int shutdowns_ = 0;
    int webRestarts_ = 0;
};

// After a verified swap the new bytes are in rezezez and the old ones in rezezez.ib4. The package
// and the unpacked file are gone, and shutdown is called once.
TEST_F(InstanceUpdateTest, VerifiedPackageSwapsTheProgramAndShutsDown)
{
    // The bytes 0x01 and 0x02 check that binary content survives unpacking unchanged.
    const std::string program = "new program \x01\x02";
    // Upper case, a leading backslash, CR LF and a file name after the digest.
    MakePackage({{"Rezezez", program}, {"md5", "\\" + MD5(program).HexDigest() + "\r\n*rezezez\r\n"}});
    EXPECT_TRUE(IsUpdatePending(Update(), "rezezez"));

    SelfUpdate(Context());

    EXPECT_EQ(program, ReadText(Bin() + "rezezez"));
    EXPECT_EQ("old program", ReadText(Bin() + "rezezez.ib4"));
    EXPECT_FALSE(fs::exists(Package()));
    EXPECT_FALSE(fs::exists(Update() + "rezezez"));
    EXPECT_EQ(1, shutdowns_);
    // The new program must carry the old file's 0750 mode bits.
    EXPECT_EQ(0750u, static_cast<unsigned>(fs::status(Bin() + "rezezez").permissions()) & 0777);
    EXPECT_TRUE(Logged("update: verify integrity: ok"));
    EXPECT_TRUE(Logged("update: initialize self shutdown"));
    EXPECT_FALSE(IsUpdatePending(Update(), "rezezez"));
}

// Each case must leave the old program in place with no .ib4 backup, keep the package, skip
// shutdown and log its own line. A 31-digit digest counts as a mismatch, not as malformed.
TEST_F(InstanceUpdateTest, RejectedPackagesLeaveTheProgramAndKeepThePackage)
{
    const std::string program = "new program";
    const std::string digest = MD5(program).HexDigest();
    static const struct {
        const char* name;
        bool withProgram;
        std::string md5;
        const char* line;
    } kCases[] = {
        {"wrong digest", true, std::string(32, '0'), "update: verify integrity: failed (md5)"},
        {"short digest", true, digest.substr(0, 31), "update: verify integrity: failed (md5)"},
        {"no program item", false, digest, "update: failed, file malformed"},
        {"empty digest item", true, "", "update: failed, file malformed"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The digest item comes first here, so item order in the package does not decide which
        // item is the program.
        std::vector<std::pair<std::string, std::string>> items{{"MD5", c.md5}};
        if (c.withProgram)
            items.emplace_back("rezezez", program);
        MakePackage(items);
        SelfUpdate(Context());
        EXPECT_TRUE(fs::exists(Package()));
        EXPECT_FALSE(fs::exists(Update() + "rezezez"));
        EXPECT_EQ("old program", ReadText(Bin() + "rezezez"));
        EXPECT_FALSE(fs::exists(Bin() + "rezezez.ib4"));
        EXPECT_EQ(0, shutdowns_);
        EXPECT_TRUE(Logged(c.line));
        fs::remove(Package());
    }
}

// When the second move fails, the first move is undone: rezezez holds the old program, no backup
// is left and no shutdown happens.
TEST_F(InstanceUpdateTest, FailedSecondMovePutsTheOldProgramBack)
{
    const std::string program = "new program";
    MakePackage({{"rezezez", program}, {"MD5", MD5(program).HexDigest()}});
    TUpdateContext context = Context();
    int moves = 0;
    context.move = [&](const std::string& from, const std::string& to, bool replace) {
        // The && short-circuits on call 2, so that move is never performed. Calls 1, 3 and later
        // move normally.
        return ++moves != 2 && XFileSystem().MoveFile(from, to, replace);
    };
    SelfUpdate(context);
    EXPECT_EQ("old program", ReadText(Bin() + "rezezez"));
    EXPECT_FALSE(fs::exists(Bin() + "rezezez.ib4"));
    EXPECT_EQ(0, shutdowns_);
    EXPECT_TRUE(Logged("update: self update failed (state 2)"));
}

TEST_F(InstanceUpdateTest, PackageInAFolderOthersCanWriteIsRefused)
{
    const std::string program = "new program";
    MakePackage({{"rezezez", program}, {"MD5", MD5(program).HexDigest()}});
    // fs::perms::all gives mode 0777, so others can write the folder. SelfUpdate then touches
    // neither the program nor the package.
    fs::permissions(Update(), fs::perms::all);
    SelfUpdate(Context());
    EXPECT_EQ("old program", ReadText(Bin() + "rezezez"));
    EXPECT_TRUE(fs::exists(Package()));
    EXPECT_EQ(0, shutdowns_);
}

// No file means nothing pending and no restart. gui.gwy counts as pending and restarts once;
// web.gwy restarts once but is not reported as pending. No case shuts down or logs an "update:"
// line.
TEST_F(InstanceUpdateTest, WebContentRestartsTheWebServer)
{
    static const struct {
        const char* file;
        bool pending;
        int restarts;
    } kCases[] = {{nullptr, false, 0}, {"gui.gwy", true, 1}, {"web.gwy", false, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file ? c.file : "none");
        webRestarts_ = 0;
        // Both files are removed first so that one case's file cannot carry into the next.
        fs::remove(Update() + "gui.gwy");
        fs::remove(Update() + "web.gwy");
        if (c.file)
            std::ofstream(Update() + c.file) << "content";
        EXPECT_EQ(c.pending, IsUpdatePending(Update(), "rezezez"));
        SelfUpdate(Context());
        EXPECT_EQ(c.restarts, webRestarts_);
        EXPECT_EQ(0, shutdowns_);
    }
    EXPECT_TRUE(LogLines(7, "update:").empty());
}
