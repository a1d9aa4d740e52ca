/*
 * These tests run XFileSystem against a fresh temporary folder made for each test. They cover path
 * normalization, existence checks, moving and copying files (also across file systems), the
 * executable's path, gzip archiving and extraction with their failure cases, drive listing, JSON
 * directory trees, directory scans, recursive removal, whole-file reads and folder creation. SetUp
 * makes the folder and TearDown deletes it, together with any extra folders listed in others_. The
 * static helpers write and read raw bytes so that expectations compare exact content.
 * XFileSystemTreeTest adds a fixed layout of files and folders, which the tree, scan and removal
 * tests share.
 */
#include "generic/filesystem/filesystem.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace {

class XFileSystemTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX with a unique suffix, so tests never share a folder.
    void SetUp() override { dir_ = MakeTemp("/tmp/xfs_test_XXXXXX"); }
    void TearDown() override
    {
        // Errors are ignored so teardown cannot fail a test, for example after RemoveDirectory has
        // already deleted dir_.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        // others_ holds folders made outside dir_, such as on /dev/shm, which removing dir_ would
        // not reach.
        for (const auto& other : others_)
            std::filesystem::remove_all(other, ignored);
    }

    static std::string MakeTemp(const std::string& pattern)
    {
        std::string text = pattern;
        // mkdtemp edits the buffer in place, so text ends up holding the real folder name.
        EXPECT_NE(mkdtemp(text.data()), nullptr);
        return text;
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    static void Write(const std::string& path, const std::string& content)
    {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next step reads it.
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string Read(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    static std::string RandomText(size_t size, unsigned seed)
    {
        // A fixed seed gives the same bytes on every run, so failures repeat; random bytes also
        // compress poorly, which keeps archives large.
        std::mt19937 random(seed);
        std::string text(size, '\0');
        for (auto& ch : text)
            ch = static_cast<char>(random());
        return text;
    }

    std::string dir_;
    std::vector<std::string> others_;
};

// Returns the first child whose "name" matches, or nullptr; it looks only one level deep in a
// "children" array from GetDirectoryTree.
const Json::Value* FindNode(const Json::Value& children, const std::string& name)
{
    for (const auto& node : children)
        if (node["name"].asString() == name)
            return &node;
    return nullptr;
}

} // namespace

TEST_F(XFileSystemTest, NormalizePath)
{
    // Backslashes become slashes and a trailing slash is added unless the path is empty or already
    // ends in one, so "a\\b\\" gives "a/b/" and "x" gives "x/".
    const std::pair<xstring, xstring> cases[] = {
        {"", ""}, {"C:\\data", "C:/data/"}, {"C:/data/", "C:/data/"}, {"a\\b\\", "a/b/"}, {"/", "/"}, {"x", "x/"},
    };
    for (const auto& [in, out] : cases) {
        xstring path = in;
        EXPECT_EQ(XFileSystem().NormalizePath(path), out);
        // NormalizePath rewrites its argument as well as returning the result.
        EXPECT_EQ(path, out);
    }
}

TEST_F(XFileSystemTest, ExistenceTests)
{
    Write(Path("file"), "x");
    std::filesystem::create_directory(Path("folder"));
    struct Case {
        std::string path;
        bool file, folder;
    };
    // A trailing slash still finds the folder, and an empty path is neither a file nor a folder.
    const Case cases[] = {
        {Path("file"), true, false}, {Path("folder"), false, true}, {Path("folder/"), false, true},
        {Path("missing"), false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XFileSystem().FileExists(c.path), c.file) << c.path;
        EXPECT_EQ(XFileSystem().DirectoryExists(c.path), c.folder) << c.path;
    }
}

TEST_F(XFileSystemTest, MoveFileSameNameIsSuccessWithoutDisk)
{
    // Identical source and target count as success without touching the disk, so even a missing
    // file gives true and nothing is created.
    EXPECT_TRUE(XFileSystem().MoveFile(Path("nothing"), Path("nothing"), false));
    EXPECT_FALSE(Exists(Path("nothing")));
}

TEST_F(XFileSystemTest, MoveFileCases)
{
    struct Case {
        bool targetExists;
        bool replace;
        bool moved;
    };
    // Fields are: target exists, replace allowed, move expected. Only an existing target without
    // replace refuses, and then both files keep their content.
    const Case cases[] = {{false, false, true}, {false, true, true}, {true, false, false}, {true, true, true}};
    for (const auto& c : cases) {
        Write(Path("from"), "new");
        // Clears the target left by the previous case; removing a missing file just returns false.
        std::filesystem::remove(Path("to"));
        if (c.targetExists)
            Write(Path("to"), "old");
        EXPECT_EQ(XFileSystem().MoveFile(Path("from"), Path("to"), c.replace), c.moved);
        EXPECT_EQ(Exists(Path("from")), !c.moved);
        EXPECT_EQ(Read(Path("to")), c.moved ? "new" : "old");
    }
    // A missing source fails even when replace is allowed.
    EXPECT_FALSE(XFileSystem().MoveFile(Path("missing"), Path("to2"), true));
}

TEST_F(XFileSystemTest, MoveFileAcrossFileSystems)
{
    struct stat tmp {}, shm {};
    // Skips unless /dev/shm is on a different device than dir_, since only then does the move
    // cross file systems.
    if (stat("/dev/shm", &shm) != 0 || stat(dir_.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system";
    const std::string other = MakeTemp("/dev/shm/xfs_test_XXXXXX");
    others_.push_back(other);
    const std::string content = RandomText(100000, 1);
    Write(Path("sales"), content);
    Write(other + "/busy", "old");

    // A refused move onto an existing file must leave both the target's content and the source in
    // place.
    EXPECT_FALSE(XFileSystem().MoveFile(Path("sales"), other + "/busy", false));
    EXPECT_EQ(Read(other + "/busy"), "old");
    EXPECT_TRUE(Exists(Path("sales")));

    EXPECT_TRUE(XFileSystem().MoveFile(Path("sales"), other + "/sales", false));
    EXPECT_FALSE(Exists(Path("sales")));
    EXPECT_EQ(Read(other + "/sales"), content);

    // Moves back the other way with replace set, to cover the cross-device path in both
    // directions.
    EXPECT_TRUE(XFileSystem().MoveFile(other + "/sales", Path("back"), true));
    EXPECT_EQ(Read(Path("back")), content);
}

TEST_F(XFileSystemTest, CopyFileCases)
{
    Write(Path("source"), "data");
    struct Case {
        std::string from, to;
        bool overwrite;
        bool copied;
        int error;
    };
    Write(Path("existing"), "old");
    // Each failure sets errno: ENOENT for an empty path or a missing source, EEXIST for an
    // existing target without overwrite.
    const Case cases[] = {
        {"", Path("t1"), false, false, ENOENT},
        {Path("source"), "", false, false, ENOENT},
        {Path("missing"), Path("t2"), false, false, ENOENT},
        {Path("source"), Path("existing"), false, false, EEXIST},
        {Path("source"), Path("copy"), false, true, 0},
        {Path("source"), Path("existing"), true, true, 0},
    };
    for (const auto& c : cases) {
        // Cleared before each call so a stale errno from an earlier case cannot match by accident.
        errno = 0;
        EXPECT_EQ(XFileSystem().CopyFile(c.from, c.to, c.overwrite), c.copied) << c.from << " -> " << c.to;
        if (!c.copied) {
            EXPECT_EQ(errno, c.error) << c.from << " -> " << c.to;
        }
    }
    // After all cases, "copy" was made, "existing" was overwritten by the last case, and the
    // source is unchanged.
    EXPECT_EQ(Read(Path("copy")), "data");
    EXPECT_EQ(Read(Path("existing")), "data");
    EXPECT_EQ(Read(Path("source")), "data");
}

TEST_F(XFileSystemTest, ApplicationPathAndDirectory)
{
    // /proc/self/exe links to the running test binary, which is the reference GetApplicationPath
    // must match.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const xstring path = XFileSystem().GetApplicationPath();
    EXPECT_EQ(path, exe);
    const xstring name = XFileSystem().GetApplicationPath(true);
    EXPECT_EQ(name, std::filesystem::path(exe).filename().string());
    const xstring folder = XFileSystem().GetApplicationDirectory();
    // The directory ends in '/', so joining it with the bare name gives the full path.
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder + name, path);
}

TEST_F(XFileSystemTest, GzipAndGunzipRoundTrip)
{
    // Contents: empty, short, incompressible random and highly repetitive, so each kind of deflate
    // output is covered.
    for (const std::string& content : {std::string(), std::string("short"), RandomText(50000, 2),
                                       std::string(100000, 'a')}) {
        const std::string source = Path("postings.pms");
        Write(source, content);
        for (bool remove : {false, true}) {
            // Removes the archive from the previous round, because GzipFile does nothing when the
            // .gz already exists.
            std::filesystem::remove(source + ".gz");
            XFileSystem().GzipFile(source, remove);
            ASSERT_TRUE(Exists(source + ".gz"));
            EXPECT_EQ(Exists(source), !remove);
            // An archive starts with the gzip magic bytes 1F 8B.
            EXPECT_EQ(Read(source + ".gz").substr(0, 2), "\x1F\x8B");
            EXPECT_TRUE(XFileSystem().GunzipFile(source + ".gz", Path("out"), true));
            EXPECT_EQ(Read(Path("out")), content);
            // Restores the source, which the remove round deleted.
            Write(source, content);
        }
    }
}

TEST_F(XFileSystemTest, GzipFileDoesNothingWhenArchiveExistsOrSourceMissing)
{
    Write(Path("log"), "content");
    Write(Path("log.gz"), "older archive");
    // The archive name is taken, so the source must not be removed either.
    XFileSystem().GzipFile(Path("log"), true);
    EXPECT_EQ(Read(Path("log")), "content");
    EXPECT_EQ(Read(Path("log.gz")), "older archive");

    XFileSystem().GzipFile(Path("missing"), true);
    EXPECT_FALSE(Exists(Path("missing.gz")));
}

// Archives path in a child limited to files of limit bytes, as on a full disk.
static void GzipWithFileSizeLimit(const std::string& path, rlim_t bytes)
{
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    XFileSystem().GzipFile(path, true);
    // _Exit skips cleanup in the child; exit code 0 shows GzipFile returned normally despite the
    // failed writes.
    std::_Exit(0);
}

// A full disk while archiving must keep the source: the writes and the close are checked.
TEST_F(XFileSystemTest, GzipFileKeepsSourceWhenArchiveCannotBeWritten)
{
    struct Case {
        const char* label;
        std::string content;
        rlim_t limit;
    };
    // A limit of 0 makes every write fail; per the labels, the short input fails only when the
    // file is closed, while the 300000 random bytes fail past 4096 bytes while still being
    // written.
    const Case cases[] = {
        {"failure at close", "a small sales file\n", 0},
        {"failure while writing", RandomText(300000, 3), 4096},
    };
    for (const auto& c : cases) {
        const std::string source = Path("postings.pms");
        Write(source, c.content);
        // The file-size limit applies to the whole process: run it in a child.
        EXPECT_EXIT(GzipWithFileSizeLimit(source, c.limit), ::testing::ExitedWithCode(0), "") << c.label;
        // The source must be intact and no partial archive may be left behind.
        EXPECT_EQ(Read(source), c.content) << c.label;
        EXPECT_FALSE(Exists(source + ".gz")) << c.label;
    }
}

TEST_F(XFileSystemTest, GzipFileKeepsSourceWhenArchiveCannotBeOpened)
{
    Write(Path("sales"), "records");
    // A folder under the archive name makes opening the archive fail; the folder must stay empty.
    std::filesystem::create_directory(Path("sales.gz"));
    XFileSystem().GzipFile(Path("sales"), true);
    EXPECT_EQ(Read(Path("sales")), "records");
    EXPECT_TRUE(std::filesystem::is_empty(Path("sales.gz")));
}

TEST_F(XFileSystemTest, GunzipFileCases)
{
    Write(Path("plain"), "payload");
    XFileSystem().GzipFile(Path("plain"), false);
    const std::string archive = Read(Path("plain.gz"));
    // Cutting the last 6 bytes truncates the trailer; the corrupt file keeps the 10-byte gzip
    // header but replaces the compressed data with filler.
    Write(Path("truncated.gz"), archive.substr(0, archive.size() - 6));
    Write(Path("corrupt.gz"), archive.substr(0, 10) + std::string(20, '\x55'));
    Write(Path("notgzip"), "just text");

    struct Case {
        std::string source, target;
        bool overwrite;
        bool existing;
        bool result;
        std::string content; // of the target afterwards; "-" = absent
    };
    // Failures leave no target file, even for truncated or corrupt data, and an existing target
    // without overwrite keeps "keep"; input that is not gzip is copied through as is.
    const Case cases[] = {
        {Path("plain.gz"), Path("t1"), false, false, true, "payload"},
        {Path("plain.gz"), Path("t2"), false, true, false, "keep"},
        {Path("plain.gz"), Path("t3"), true, true, true, "payload"},
        {Path("missing.gz"), Path("t4"), true, false, false, "-"},
        {Path("plain.gz"), Path("nofolder/t5"), true, false, false, "-"},
        {Path("truncated.gz"), Path("t6"), true, false, false, "-"},
        {Path("corrupt.gz"), Path("t7"), true, false, false, "-"},
        {Path("notgzip"), Path("t8"), true, false, true, "just text"}, // read through unchanged
    };
    for (const auto& c : cases) {
        if (c.existing)
            Write(c.target, "keep");
        EXPECT_EQ(XFileSystem().GunzipFile(c.source, c.target, c.overwrite), c.result) << c.source << " " << c.target;
        if (c.content == "-") {
            EXPECT_FALSE(Exists(c.target)) << c.target;
        } else {
            EXPECT_EQ(Read(c.target), c.content) << c.target;
        }
    }
}

TEST_F(XFileSystemTest, GetDrivesListsRoot)
{
    Json::Value drives(Json::arrayValue);
    // The pre-filled entry shows GetDrives appends to the array rather than replacing it.
    drives.append("earlier");
    EXPECT_TRUE(XFileSystem().GetDrives(drives));
    ASSERT_GE(drives.size(), 2u);
    EXPECT_EQ(drives[0].asString(), "earlier");
    EXPECT_EQ(drives[1]["id"].asString(), "/");
    EXPECT_EQ(drives[1]["name"].asString(), "/");
    // Every appended entry has equal id and name, and names an existing folder.
    for (Json::ArrayIndex i = 1; i < drives.size(); ++i) {
        EXPECT_EQ(drives[i]["id"], drives[i]["name"]);
        EXPECT_TRUE(std::filesystem::is_directory(drives[i]["id"].asString()));
    }
}

class XFileSystemTreeTest : public XFileSystemTest {
protected:
    // The layout has visible and hidden files, a name with a non-UTF-8 Latin-1 byte, nested
    // folders, an empty folder and a hidden .git folder with a file inside.
    void SetUp() override
    {
        XFileSystemTest::SetUp();
        Write(Path("a.txt"), "12345");
        Write(Path("Log.txt"), "");
        Write(Path(".hidden"), "");
        Write(Path("image.png"), "");
        Write(Path("\xE4.txt"), "");
        std::filesystem::create_directories(Path("sub/deeper"));
        Write(Path("sub/b.txt"), "");
        Write(Path("sub/deeper/c.txt"), "");
        std::filesystem::create_directory(Path("empty"));
        std::filesystem::create_directory(Path(".git"));
        Write(Path(".git/config"), "");
    }
};

TEST_F(XFileSystemTreeTest, DepthOneListsFilesOnly)
{
    Json::Value tree;
    // Depth 1 with files on lists only the top-level files: no folders appear, hidden files do,
    // and the id is the full path.
    ASSERT_TRUE(XFileSystem().GetDirectoryTree(dir_, 1, tree, true, "", 0));
    EXPECT_EQ(tree["id"].asString(), dir_);
    EXPECT_EQ(tree["name"].asString(), std::filesystem::path(dir_).filename().string());
    const Json::Value& children = tree["children"];
    EXPECT_EQ(children.size(), 5u); // a.txt, Log.txt, .hidden, image.png, the Latin-1 name
    EXPECT_EQ(FindNode(children, "sub"), nullptr);
    const Json::Value* file = FindNode(children, "a.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ((*file)["id"].asString(), dir_ + "/a.txt");
    EXPECT_EQ((*file)["st_size"].asString(), "5");
    struct stat status {};
    stat(Path("a.txt").c_str(), &status);
    // st_size and st_mtime come back as decimal strings, with the time cut to an unsigned 32-bit
    // value.
    EXPECT_EQ((*file)["st_mtime"].asString(), std::to_string(static_cast<uint32_t>(status.st_mtime)));
    EXPECT_TRUE((*file)["dl"].isBool() && (*file)["dl"].asBool());
    EXPECT_NE(FindNode(children, ".hidden"), nullptr);            // hidden files are listed
    EXPECT_NE(FindNode(children, "\xC3\xA4.txt"), nullptr);      // Latin-1 name as UTF-8
}

TEST_F(XFileSystemTreeTest, DepthTwoFoldersWithoutFiles)
{
    Json::Value tree;
    // With a trailing slash and files off, only folders are listed, and flags 8 is passed.
    ASSERT_TRUE(XFileSystem().GetDirectoryTree(dir_ + "/", 2, tree, false, "", 8));
    EXPECT_EQ(tree["name"].asString(), ""); // trailing "/" gives an empty root name
    const Json::Value& children = tree["children"];
    EXPECT_EQ(children.size(), 2u); // sub, empty; .git is hidden
    const Json::Value* empty = FindNode(children, "empty");
    ASSERT_NE(empty, nullptr);
    // A folder with nothing in range has no "children" member at all, not an empty array; folders
    // also carry no "dl" flag.
    EXPECT_FALSE(empty->isMember("children"));
    EXPECT_EQ((*empty)["id"].asString(), dir_ + "/empty");
    const Json::Value* sub = FindNode(children, "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->isMember("children")); // "deeper" is beyond the depth
    EXPECT_FALSE(sub->isMember("dl"));
}

TEST_F(XFileSystemTreeTest, UnlimitedDepthWithFilter)
{
    Json::Value tree;
    // Depth 0 means no depth limit; flags 8 lets the upper-case pattern match ".txt", and folders
    // are entered even though their names do not match.
    ASSERT_TRUE(XFileSystem().GetDirectoryTree(dir_, 0, tree, true, "\\.TXT$", 8));
    const Json::Value& children = tree["children"];
    EXPECT_EQ(FindNode(children, "image.png"), nullptr);
    EXPECT_NE(FindNode(children, "Log.txt"), nullptr);
    const Json::Value* sub = FindNode(children, "sub");
    ASSERT_NE(sub, nullptr);
    const Json::Value* deeper = FindNode((*sub)["children"], "deeper");
    ASSERT_NE(deeper, nullptr);
    const Json::Value* c = FindNode((*deeper)["children"], "c.txt");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((*c)["id"].asString(), dir_ + "/sub/deeper/c.txt");

    Json::Value none;
    // With flags 0 the same pattern either fails or misses Log.txt, so the match is case-sensitive
    // without flag 8.
    EXPECT_FALSE(XFileSystem().GetDirectoryTree(dir_, 0, none, true, "\\.TXT$", 0) &&
                 FindNode(none["children"], "Log.txt") != nullptr);
}

TEST_F(XFileSystemTreeTest, MissingFolderGivesNoTree)
{
    Json::Value tree;
    EXPECT_FALSE(XFileSystem().GetDirectoryTree(Path("missing"), 0, tree, true, "", 0));
    // On failure the tree is left untouched, here still null.
    EXPECT_TRUE(tree.isNull());
}

TEST_F(XFileSystemTreeTest, ScanDirectoryCases)
{
    Write(Path("catalog"), "");
    struct Case {
        xstring filter;
        int flags;
        bool recursive;
        std::set<std::string> names;
    };
    // The filter is a regex search rather than a full match, so "log" finds "catalog"; flags 8
    // also finds "Log.txt"; an empty filter keeps hidden entries and folders.
    const Case cases[] = {
        {"log", 8, false, {"Log.txt", "catalog"}},
        {"log", 0, false, {"catalog"}},
        {"^[bc]\\.txt$", 0, true, {"b.txt", "c.txt"}}, // non-matching folders are still scanned
        {"", 0, false, {"a.txt", "Log.txt", ".hidden", "image.png", "\xE4.txt", "sub", "empty", ".git", "catalog"}},
    };
    for (const auto& c : cases) {
        std::vector<TFileInfo> list;
        xstring folder = dir_;
        EXPECT_TRUE(XFileSystem().ScanDirectory(folder, list, c.recursive, c.filter, c.flags));
        // ScanDirectory normalizes the folder argument in place, adding the trailing slash.
        EXPECT_EQ(folder, dir_ + "/");
        std::set<std::string> names;
        for (const auto& info : list)
            names.insert(info.name);
        EXPECT_EQ(names, c.names) << c.filter;
    }
}

TEST_F(XFileSystemTreeTest, ScanDirectoryRecordsAndOrder)
{
    std::vector<TFileInfo> list;
    xstring folder = dir_;
    ASSERT_TRUE(XFileSystem().ScanDirectory(folder, list, true, "", 0));
    auto index = [&](const std::string& name) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return static_cast<int>(i);
        return -1;
    };
    ASSERT_GE(index("sub"), 0);
    // A folder's entry comes before the entries found inside it.
    EXPECT_LT(index("sub"), index("b.txt"));
    EXPECT_LT(index("deeper"), index("c.txt"));
    EXPECT_LT(index("b.txt") < index("deeper") ? index("b.txt") : index("deeper"), index("c.txt"));
    const TFileInfo& a = list[index("a.txt")];
    // Each record stores its folder with a trailing slash and the stat data of the entry, and
    // leaves text empty.
    EXPECT_EQ(a.folder, dir_ + "/");
    EXPECT_EQ(a.status.st_size, 5);
    EXPECT_TRUE(S_ISREG(a.status.st_mode));
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(list[index("c.txt")].folder, dir_ + "/sub/deeper/");
    EXPECT_TRUE(S_ISDIR(list[index("empty")].status.st_mode));
}

TEST_F(XFileSystemTreeTest, ScanDirectoryMissingFolderAndEarlierEntries)
{
    // The pre-filled entry shows a failed scan leaves the list unchanged; the result follows
    // whether the list ends up non-empty, so the same empty folder gives true here and false with
    // an empty list.
    std::vector<TFileInfo> list(1);
    list[0].name = "earlier";
    xstring missing = Path("missing");
    EXPECT_FALSE(XFileSystem().ScanDirectory(missing, list, false, "", 0));
    ASSERT_EQ(list.size(), 1u);

    xstring folder = Path("empty");
    EXPECT_TRUE(XFileSystem().ScanDirectory(folder, list, false, "", 0)); // the earlier entry counts
    std::vector<TFileInfo> none;
    folder = Path("empty");
    EXPECT_FALSE(XFileSystem().ScanDirectory(folder, none, false, "", 0));
}

TEST_F(XFileSystemTreeTest, RemoveDirectoryDeletesTreeButNotLinkTargets)
{
    // The folder outside dir_ is reachable only through a symlink inside the tree; removal must
    // delete the link, not the files it points to.
    const std::string outside = MakeTemp("/tmp/xfs_outside_XXXXXX");
    others_.push_back(outside);
    Write(outside + "/keep", "precious");
    std::filesystem::create_directory_symlink(outside, Path("sub/link"));

    xstring path = dir_;
    XFileSystem().RemoveDirectory(path);
    // RemoveDirectory also normalizes its argument in place.
    EXPECT_EQ(path, dir_ + "/");
    EXPECT_FALSE(Exists(dir_));
    EXPECT_EQ(Read(outside + "/keep"), "precious");

    xstring missing = Path("missing");
    XFileSystem().RemoveDirectory(missing); // gives up silently
}

TEST_F(XFileSystemTest, ReadFileCases)
{
    Write(Path("empty"), "");
    const std::string content = RandomText(70000, 4);
    Write(Path("data"), content);

    // A preset buffer and size show whether a failed read changes them.
    std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(3);
    uint32_t size = 77;
    EXPECT_FALSE(XFileSystem().ReadFile(Path("missing"), buffer, size));
    EXPECT_NE(buffer, nullptr); // nothing changed
    EXPECT_EQ(size, 77u);
    // An empty path and a folder both fail.
    EXPECT_FALSE(XFileSystem().ReadFile("", buffer, size));
    EXPECT_FALSE(XFileSystem().ReadFile(dir_, buffer, size));

    ASSERT_TRUE(XFileSystem().ReadFile(Path("data"), buffer, size));
    ASSERT_EQ(size, content.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.get()), size), content);

    // An empty file also gives false, but unlike the missing file it releases the buffer and sets
    // size to 0.
    EXPECT_FALSE(XFileSystem().ReadFile(Path("empty"), buffer, size));
    EXPECT_EQ(buffer, nullptr); // the earlier buffer was released
    EXPECT_EQ(size, 0u);
}

TEST_F(XFileSystemTest, CreateDirectoryCases)
{
    std::filesystem::create_directory(Path("a"));
    Write(Path("file"), "");
    struct Case {
        std::string path;
        bool result;
        std::string check; // folder that exists afterwards
    };
    // An existing folder counts as success, missing parents are made, doubled and trailing slashes
    // are accepted, and a path through a regular file fails.
    const Case cases[] = {
        {"", false, ""},
        {Path("a"), true, Path("a")},
        {Path("a/b/c"), true, Path("a/b/c")},
        {Path("x//y/"), true, Path("x/y")},
        {Path("file/sub"), false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XFileSystem().CreateDirectory(c.path), c.result) << c.path;
        if (!c.check.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.check)) << c.check;
        }
    }
    // Relative paths are made below the current folder.
    const auto previous = std::filesystem::current_path();
    // Changing the current folder makes the relative path land in dir_; it is restored at once so
    // other tests keep the original folder.
    std::filesystem::current_path(dir_);
    EXPECT_TRUE(XFileSystem().CreateDirectory("rel/one"));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_directory(Path("rel/one")));
}
