#include "system/sysfile.h"

#include "system/dir.h"

#include "runtime/exceptions.h"
#include "runtime/sysinfo.h"
#include "runtime/tests/exp_helpers.h"
#include "runtime/tests/text_helpers.h"

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/tests/fixture_helpers.h"
#include "platform/tests/special_files.h"

#include "system/tests/fs_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

namespace Dunmere {
namespace {

namespace fs = std::filesystem;
using Testing::Text;
using Testing::Names;
using Testing::ReadFile;
using Testing::WriteFile;

wstringEx W(const fs::path& path) {
    return IMPL::FromNativePath(path.string());
}
std::u16string U(const fs::path& path) {
    return Text(W(path));
}


// The code and message of the exception of class E that f raises.
template <class E = sysfileExp, class F>
std::pair<int32_t, std::u16string> Raised(F&& f) {
    return Testing::Raised<E>(std::forward<F>(f));
}

// The system lines of a failure with error under the keys of files and seeks.
std::u16string FileError(uint32_t error) {
    return u"\n  sys error  = " + Text(wstringEx().AppendUInt(error)) + u"\n  error desc = " +
           Text(GetSysErrorText(error));
}
// The same under the keys of mappings.
std::u16string MapError(uint32_t error) {
    return u"\n  sys error code = " + Text(wstringEx().AppendUInt(error)) +
           u"\n  sys error desc = " + Text(GetSysErrorText(error));
}

class SysFileTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = Testing::MakeTempFolder("sysfile"); }
    void TearDown() override { fs::remove_all(_dir); }

    fs::path P(const std::string& name) const { return _dir / name; }

    CSysFile OpenRW(const std::string& name, uint32_t creation = OPEN_ALWAYS) const {
        return CSysFile(W(P(name)), GENERIC_READ | GENERIC_WRITE, creation, 0,
                        FILE_ATTRIBUTE_NORMAL, 0);
    }

    fs::path _dir;
};

// --- opening ------------------------------------------------------------------------------

TEST_F(SysFileTest, OpenKeepsTheAbsolutePathOfARelativeName) {
    fs::path old = fs::current_path();
    fs::current_path(_dir);
    CSysFile file(u"sub/../a.txt"_wx, GENERIC_WRITE, CREATE_NEW, 0, FILE_ATTRIBUTE_NORMAL, 0);
    fs::current_path(old);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(Text(file.GetFileName()), U(P("a.txt")));
    EXPECT_TRUE(fs::exists(P("a.txt")));
}

TEST_F(SysFileTest, FailedOpenLeavesTheObjectClosed) {
    WriteFile(P("old.txt"), "x");
    CSysFile file = OpenRW("old.txt");
    CSysFile copy = file;
    auto [code, message] = Raised([&] {
        file.Open(W(P("missing.txt")), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(message, u"CSysFile::Open - error open file\n  file name  = " + U(P("missing.txt")) +
                           FileError(ENOENT));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Raised([&] { file.GetFileName(); }).first, 31); // nothing cached, nothing open
    char c = 0;
    EXPECT_EQ(copy.Read(&c, 1), 1u); // the copy's handle stayed open
}

TEST_F(SysFileTest, APathThatCannotBeMadeAbsoluteFails) {
    CSysFile file;
    auto [code, message] = Raised(
        [&] { file.Open(wstringEx(), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0); });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(message, u"CSysFile::Open - failed determine the file path to open\n"
                       u"  file name  = \n"
                       u"@ CDir::ConvToFullPath - nothing to convert");
}

TEST_F(SysFileTest, AFolderIsNotOpenedAsAFile) {
    fs::create_directory(P("folder"));
    auto [code, message] = Raised([&] { OpenRW("folder", OPEN_EXISTING); });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(message, u"CSysFile::Open - error open file\n  file name  = " + U(P("folder")) +
                           FileError(EISDIR));
}

// Only a regular file is opened for reading, whatever leads to it; anything else under the
// name, a link that leads nowhere among them, is told apart without being read (a pipe would
// wait for a writer), and a name with nothing under it fails.
TEST_F(SysFileTest, OpenIfRegularReadsOnlyARegularFile) {
    WriteFile(P("real"), "bytes");
    fs::create_symlink("real", P("link"));
    fs::create_directory(P("folder"));
    ASSERT_TRUE(Testing::MakePipe(P("pipe")));
    fs::create_symlink("missing/x", P("dangling"));
    fs::create_symlink("loop2", P("loop1"));
    fs::create_symlink("loop1", P("loop2"));
    fs::create_symlink("folder", P("to folder"));
    Testing::CPipeRescue rescue(P("pipe"));
    const struct {
        const char* name;
        bool regular;
    } cases[] = {{"real", true},     {"link", true},   {"folder", false},   {"pipe", false},
                 {"dangling", false}, {"loop1", false}, {"to folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P("other"), "x");
        CSysFile file = OpenRW("other");
        EXPECT_EQ(file.OpenIfRegular(W(P(c.name))), c.regular);
        EXPECT_EQ(file.IsOpen(), c.regular);
        if (!c.regular) continue;
        EXPECT_EQ(Text(file.GetFileName()), U(P(c.name)));
        char bytes[8];
        EXPECT_EQ(file.Read(bytes, sizeof bytes), 5u);
        EXPECT_EQ(std::string(bytes, 5), "bytes");
    }
    EXPECT_FALSE(rescue.WasNeeded());
    EXPECT_FALSE(fs::exists(P("missing")));

    CSysFile file;
    auto [code, message] = Raised([&] { file.OpenIfRegular(W(P("nothing"))); });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(message, u"CSysFile::Open - error open file\n  file name  = " + U(P("nothing")) +
                           FileError(ENOENT));
    EXPECT_FALSE(fs::exists(P("nothing")));
}

TEST_F(SysFileTest, DispositionsActAsOnWindows) {
    struct Case {
        uint32_t creation;
        bool exists;
        uint32_t error;      // 0: opens
        std::string content; // of the file afterwards ("-" none)
    };
    const Case cases[] = {
        {CREATE_NEW, false, 0, ""},
        {CREATE_NEW, true, EEXIST, "old"},
        {CREATE_ALWAYS, false, 0, ""},
        {CREATE_ALWAYS, true, 0, ""},
        {OPEN_EXISTING, false, ENOENT, "-"},
        {OPEN_EXISTING, true, 0, "old"},
        {OPEN_ALWAYS, false, 0, ""},
        {OPEN_ALWAYS, true, 0, "old"},
        {TRUNCATE_EXISTING, false, ENOENT, "-"},
        {TRUNCATE_EXISTING, true, 0, ""},
        {0, true, EINVAL, "old"},
        {6, false, EINVAL, "-"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.creation << " exists " << c.exists);
        std::string name = "f" + std::to_string(i++);
        if (c.exists) WriteFile(P(name), "old");
        try {
            CSysFile file = OpenRW(name, c.creation);
            EXPECT_EQ(c.error, 0u);
            EXPECT_EQ(file.GetSize(), int64_t(c.content.size()));
        } catch (const sysfileExp& e) {
            EXPECT_EQ(e.GetCode(), 4);
            EXPECT_TRUE(Text(e.GetMessage()).ends_with(FileError(c.error))) << c.error;
        }
        if (c.content == "-") {
            EXPECT_FALSE(fs::exists(P(name)));
        } else {
            EXPECT_EQ(ReadFile(P(name)), c.content);
        }
    }
}

TEST_F(SysFileTest, TruncationNeedsWriteAccess) {
    WriteFile(P("t"), "old");
    auto [code, message] = Raised(
        [&] { CSysFile(W(P("t")), GENERIC_READ, TRUNCATE_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0); });
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(message.ends_with(FileError(EINVAL)));
    EXPECT_EQ(ReadFile(P("t")), "old");
}

TEST_F(SysFileTest, AnEntryOfAnotherCaseIsUsedNotDuplicated) {
    fs::create_directory(P("Games"));
    WriteFile(P("Games/starcraft.exe"), "old contents");
    {
        CSysFile file(W(P("games/StarCraft.exe")), GENERIC_WRITE, CREATE_ALWAYS, 0,
                      FILE_ATTRIBUTE_NORMAL, 0);
        file.Write("new", 3);
    }
    EXPECT_EQ(Names(P("Games")), std::vector<std::string>{"starcraft.exe"});
    EXPECT_EQ(ReadFile(P("Games/starcraft.exe")), "new");

    CSysFile reader(W(P("GAMES/STARCRAFT.EXE")), GENERIC_READ, OPEN_EXISTING, 0,
                    FILE_ATTRIBUTE_NORMAL, 0);
    EXPECT_EQ(reader.GetSize(), 3);
    auto [code, message] = Raised([&] { OpenRW("Games/StarCraft.EXE", CREATE_NEW); });
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(message.ends_with(FileError(EEXIST)));
}

// --- sharing and reopening ----------------------------------------------------------------

TEST_F(SysFileTest, CopiesShareOneHandleUntilTheLastGoes) {
    WriteFile(P("s"), "abcdef");
    CSysFile file = OpenRW("s");
    CSysFile copy = file;
    EXPECT_EQ(copy.GetHandle(), file.GetHandle());
    char c = 0;
    file.Read(&c, 1);
    EXPECT_EQ(copy.GetCurrentPos(), 1); // one position for both

    file.Open(W(P("s")), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    EXPECT_EQ(file.GetCurrentPos(), 0); // a handle of its own
    EXPECT_EQ(copy.GetCurrentPos(), 1);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(copy.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');
}

TEST_F(SysFileTest, ReOpenGivesAnIndependentPosition) {
    WriteFile(P("r"), "0123456789");
    CSysFile file(W(P("r")), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    file.SeekBegin(4);
    CSysFile again = file.ReOpen(GENERIC_READ | GENERIC_WRITE, 0, 0);
    EXPECT_NE(again.GetHandle(), file.GetHandle());
    EXPECT_EQ(Text(again.GetFileName()), U(P("r")));
    EXPECT_EQ(again.GetCurrentPos(), 0);
    again.Write("AB", 2);
    char buffer[3] = {};
    EXPECT_EQ(file.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer), "45");
    file.Close();
    EXPECT_EQ(again.GetCurrentPos(), 2); // the reopened handle outlives the first
    EXPECT_EQ(ReadFile(P("r")), "AB23456789");

    auto [code, message] = Raised([&] { file.ReOpen(GENERIC_READ, 0, 0); });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(message, u"CSysFile::ReOpen - error reopen file" + FileError(EBADF));
}

// --- reading, writing, positioning --------------------------------------------------------

TEST_F(SysFileTest, ReadsWritesAndSeeks) {
    CSysFile file = OpenRW("data", CREATE_NEW);
    std::string bytes(100, '\0');
    for (int i = 0; i < 100; ++i)
        bytes[i] = char(i);
    EXPECT_EQ(file.Write(bytes.data(), 100), 100u);
    EXPECT_EQ(file.GetSize(), 100);
    char buffer[20] = {};
    EXPECT_EQ(file.Read(buffer, 20), 0u); // at the end, no failure
    file.SeekEnd(-10);
    EXPECT_EQ(file.GetCurrentPos(), 90);
    EXPECT_EQ(file.Read(buffer, 20), 10u);
    EXPECT_EQ(buffer[0], char(90));
    file.SeekBegin(5);
    file.SeekCurrent(-2);
    EXPECT_EQ(file.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], char(3));
    file.SeekBegin(0xFFFFFFFF); // the low half all ones is a position like any other
    EXPECT_EQ(file.GetCurrentPos(), int64_t(0xFFFFFFFF));
    file.Flush();
}

TEST_F(SysFileTest, AReadAtAnOffsetLeavesThePosition) {
    WriteFile(P("p"), "0123456789");
    CSysFile file = OpenRW("p");
    file.SeekBegin(3);
    char got[4] = {};
    EXPECT_EQ(file.ReadAt(6, got, 4), 4u);
    EXPECT_EQ(std::string(got, 4), "6789");
    EXPECT_EQ(file.ReadAt(8, got, 4), 2u);
    EXPECT_EQ(file.ReadAt(10, got, 4), 0u);
    EXPECT_EQ(file.GetCurrentPos(), 3);
    EXPECT_EQ(file.Read(got, 1), 1u);
    EXPECT_EQ(got[0], '3');
}

TEST_F(SysFileTest, AFailedSeekLeavesThePosition) {
    WriteFile(P("p"), "0123456789");
    CSysFile file = OpenRW("p");
    file.SeekBegin(3);
    auto [code, message] = Raised([&] { file.SeekCurrent(-4); });
    EXPECT_EQ(code, 13);
    EXPECT_EQ(message, u"SeekFile - error seek file pointer" + FileError(EINVAL));
    EXPECT_EQ(file.GetCurrentPos(), 3);
}

TEST_F(SysFileTest, CallsOnAHandleThatCannotServeThemFail) {
    WriteFile(P("ro"), "abc");
    CSysFile readOnly(W(P("ro")), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    CSysFile closed;
    int readEnd = -1, writeEnd = -1;
    ASSERT_TRUE(Platform::CreatePipe(readEnd, writeEnd));
    CSysFile pipe;
    pipe.Attach(readEnd);
    CSysFile pipeWriter;
    pipeWriter.Attach(writeEnd);
    char c = 0;
    CTimeStamp t;
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t code;
        std::u16string head;
        uint32_t error;
    };
    const Case cases[] = {
        {"read", [&] { closed.Read(&c, 1); }, 7, u"CSysFile::Read - error reading file", EBADF},
        {"read at an offset of a pipe", [&] { pipe.ReadAt(0, &c, 1); }, 7,
         u"CSysFile::ReadAt - error reading file", ESPIPE},
        {"write", [&] { readOnly.Write("x", 1); }, 9, u"CSysFile::Write - error writing file",
         EBADF},
        {"seek", [&] { closed.SeekBegin(0); }, 13, u"SeekFile - error seek file pointer", EBADF},
        {"position", [&] { pipe.GetCurrentPos(); }, 14,
         u"CSysFile::GetCurrentPos - error retrieval file pointer", ESPIPE},
        {"flush", [&] { pipeWriter.Flush(); }, 15, u"CSysFile::Flush - error flush file buffer",
         EINVAL},
        {"size", [&] { closed.GetSize(); }, 17, u"CSysFile::GetSize - error getting file size",
         EBADF},
        {"get time", [&] { closed.GetTime(&t, nullptr, nullptr); }, 18,
         u"CSysFile::GetTime - error getting file time", EBADF},
        {"set time", [&] { closed.SetTime(nullptr, nullptr, &t); }, 19,
         u"CSysFile::SetTime - error setting file time", EBADF},
        {"close", [&] { CSysFile::_Close(1 << 20); }, 6,
         u"CSysFile::__Close - error close file handle", EBADF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto [code, message] = Raised(k.call);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(message, k.head + FileError(k.error));
    }
    EXPECT_EQ(readOnly.Read(&c, 1), 1u); // a failed call leaves the file usable
}

TEST_F(SysFileTest, ACloseFailureDoesNotReplaceAnExceptionInFlight) {
    struct CCloser {
        ~CCloser() noexcept(false) { CSysFile::_Close(1 << 20); }
    };
    EXPECT_THROW(
        {
            CCloser closer;
            throw std::runtime_error("first");
        },
        std::runtime_error);
}

TEST_F(SysFileTest, PipesEndAndBreakAsOnWindows) {
    Platform::IgnoreBrokenPipe(); // as the error hooks do at start-up
    int readEnd = -1, writeEnd = -1;
    ASSERT_TRUE(Platform::CreatePipe(readEnd, writeEnd));
    CSysFile reader, writer;
    reader.Attach(readEnd);
    writer.Attach(writeEnd);
    EXPECT_EQ(writer.Write("abc", 3), 3u);
    writer.Close();
    char buffer[8] = {};
    EXPECT_EQ(reader.Read(buffer, 8), 3u);
    EXPECT_EQ(reader.Read(buffer, 8), 0u);              // the writer has gone
    CSysFile again = reader.ReOpen(GENERIC_READ, 0, 0); // does not wait for a writer
    EXPECT_EQ(again.Read(buffer, 8), 0u);

    ASSERT_TRUE(Platform::CreatePipe(readEnd, writeEnd));
    reader.Attach(readEnd); // the first pipe's end is closed here
    writer.Attach(writeEnd);
    reader.Close();
    auto [code, message] = Raised([&] { writer.Write("abc", 3); });
    EXPECT_EQ(code, 34);
    EXPECT_EQ(message, u"CSysFile::Write - error writing pipe" + FileError(EPIPE));
}

TEST_F(SysFileTest, AWriteLargerThanAPipeHoldsWritesEverything) {
    int readEnd = -1, writeEnd = -1;
    ASSERT_TRUE(Platform::CreatePipe(readEnd, writeEnd));
    CSysFile reader, writer;
    reader.Attach(readEnd);
    writer.Attach(writeEnd);
    const std::string sent(1 << 20, 'q'); // far more than the pipe's buffer
    std::string received;
    std::thread drain([&] {
        char buffer[4096];
        while (uint32_t n = reader.Read(buffer, sizeof buffer))
            received.append(buffer, n);
    });
    EXPECT_EQ(writer.Write(sent.data(), uint32_t(sent.size())), sent.size());
    writer.Close();
    drain.join();
    EXPECT_EQ(received, sent);
}

// --- times and names ----------------------------------------------------------------------

TEST_F(SysFileTest, TimesAreSetAndReadInUtc) {
    CSysFile file = OpenRW("times", CREATE_NEW);
    CTimeStamp creation, access, write;
    file.GetTime(&creation, &access, &write);
    EXPECT_LE(creation, CTimeStamp::Now());

    const CTimeStamp newWrite(978307200123456); // 2001-01-01 00:00:00.123456 UTC
    file.SetTime(nullptr, nullptr, &newWrite);
    CTimeStamp a2, w2;
    file.GetTime(nullptr, &a2, &w2);
    EXPECT_EQ(w2, newWrite);
    EXPECT_EQ(a2, access); // only the last write changed

    const CTimeStamp before1970(-315619199999999); // 1960-01-01 00:00:00.000001 UTC
    file.SetTime(&newWrite, &before1970, nullptr);
    CTimeStamp c3, a3, w3;
    file.GetTime(&c3, &a3, &w3);
    EXPECT_EQ(a3, before1970);
    EXPECT_EQ(w3, newWrite);
    EXPECT_TRUE(c3 == creation || c3 == w3); // never set here: the birth or the write time
}

TEST_F(SysFileTest, AFileWithoutANameAsksTheSystem) {
    WriteFile(P("named"), "");
    CSysFile file;
    file.Attach(Platform::OpenFile(P("named").c_str(), GENERIC_READ, OPEN_EXISTING));
    EXPECT_EQ(Text(file.GetFileName()), U(P("named"))); // empty file too
    fs::rename(P("named"), P("renamed"));
    EXPECT_EQ(Text(file.GetFileName()), U(P("named"))); // kept from the first time

    CSysFile closed;
    auto [code, message] = Raised([&] { closed.GetFileName(); });
    EXPECT_EQ(code, 31);
    EXPECT_EQ(message, u"CFileMapping::GetFileName - failed get file name of current mapping" +
                           MapError(ENOENT));
}

// --- mappings -----------------------------------------------------------------------------

class FileMappingTest : public SysFileTest {
protected:
    void SetUp() override {
        SysFileTest::SetUp();
        _page = GetOSInfo().pageSize; // views start at page boundaries
        _content.resize(3 * _page);
        for (size_t i = 0; i < _content.size(); ++i)
            _content[i] = char('a' + i % 23);
        WriteFile(P("map"), _content);
    }
    size_t _page;
    std::string _content;
};

TEST_F(FileMappingTest, AViewShowsItsRangeOfTheFile) {
    CSysFile file(W(P("map")), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    CFileMappingHandle mapping = file.NewMapping(0, kFileMapRead, nullptr);
    file.Close(); // the mapping holds the file by itself
    CFileMapping::CView view = mapping.Get()->MapView(int64_t(_page), 100, kFileMapRead, nullptr);
    ASSERT_NE(view.GetBase(), nullptr);
    EXPECT_EQ(view.GetSize(), 100u);
    EXPECT_EQ(std::string(static_cast<const char*>(view.GetBase()), 100),
              _content.substr(_page, 100));
    CFileMapping::CView rest = mapping.Get()->MapView(int64_t(2 * _page), 0, kFileMapRead, nullptr);
    EXPECT_EQ(rest.GetSize(), _page); // a count of 0: up to the end
    EXPECT_EQ(Text(mapping.Get()->GetFileName()), U(P("map")));

    CFileMapping::CView copy = view;
    mapping.Release();
    view._Release();
    EXPECT_EQ(static_cast<const char*>(copy.GetBase())[0], _content[_page]); // still mapped
}

TEST_F(FileMappingTest, WritableAndCopyViews) {
    CSysFile file = OpenRW("map");
    {
        CFileMappingHandle mapping = file.NewMapping(0, kFileMapWrite, nullptr);
        CFileMapping::CView view = mapping.Get()->MapView(0, 4, kFileMapWrite, nullptr);
        std::memcpy(view.GetBase(), "WXYZ", 4);
        CFileMapping::CView copy = mapping.Get()->MapView(int64_t(_page), 4, kFileMapCopy, nullptr);
        std::memcpy(copy.GetBase(), "1234", 4); // seen by this view only
    }
    std::string now = ReadFile(P("map"));
    EXPECT_EQ(now.substr(0, 4), "WXYZ");
    EXPECT_EQ(now.substr(_page, 4), _content.substr(_page, 4));

    CFileMappingHandle larger = file.NewMapping(int64_t(4 * _page), kFileMapWrite, nullptr);
    EXPECT_EQ(file.GetSize(), int64_t(4 * _page)); // a larger mapping grows the file
}

TEST_F(FileMappingTest, FailuresCarryTheirLines) {
    WriteFile(P("empty"), "");
    CSysFile empty(W(P("empty")), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    const std::u16string head26 = u"CFileMapping::CFileMapping - failed create file mapping";
    auto [code, message] = Raised<fmppExp>([&] { empty.NewMapping(0, kFileMapRead, nullptr); });
    EXPECT_EQ(code, 26);
    EXPECT_EQ(message, head26 + MapError(EINVAL));

    CSysFile readOnly(W(P("map")), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    std::tie(code, message) =
        Raised<fmppExp>([&] { readOnly.NewMapping(0, kFileMapWrite, nullptr); });
    EXPECT_EQ(code, 26);
    EXPECT_EQ(message, head26 + MapError(EACCES));
    std::tie(code, message) =
        Raised<fmppExp>([&] { readOnly.NewMapping(int64_t(4 * _page), kFileMapRead, nullptr); });
    EXPECT_EQ(code, 26); // a read-only file does not grow
    EXPECT_EQ(readOnly.GetSize(), int64_t(3 * _page));

    CFileMappingHandle mapping = readOnly.NewMapping(0, kFileMapRead, nullptr);
    std::tie(code, message) =
        Raised<fmppExp>([&] { mapping.Get()->MapView(1, 10, kFileMapRead, nullptr); });
    EXPECT_EQ(code, 27);
    EXPECT_TRUE(message.starts_with(u"CFileMapping::CView::CView - failed mapping view\n"
                                    u"  file offset    = 1\n  view base addr = "));
    EXPECT_TRUE(message.ends_with(u"\n  view size      = 10" + MapError(EINVAL)));
}

TEST_F(FileMappingTest, AViewAtAnOccupiedAddressFails) {
    CSysFile file(W(P("map")), GENERIC_READ, OPEN_EXISTING, 0, FILE_ATTRIBUTE_NORMAL, 0);
    CFileMappingHandle mapping = file.NewMapping(0, kFileMapRead, nullptr);
    CFileMapping::CView first = mapping.Get()->MapView(0, 100, kFileMapRead, nullptr);
    auto [code, message] =
        Raised<fmppExp>([&] { mapping.Get()->MapView(0, 100, kFileMapRead, first.GetBase()); });
    EXPECT_EQ(code, 27);
    EXPECT_TRUE(message.ends_with(MapError(EEXIST)));
}

} // namespace
} // namespace Dunmere
