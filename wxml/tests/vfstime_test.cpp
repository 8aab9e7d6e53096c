// The modification times the handlers report. The local zone offset is read once per process,
// so these run in time-zone variants of their own (wxml/CMakeLists.txt), each told the
// standard offset its zone means; elsewhere they are skipped.
#include "wxml/memvfs.h"
#include "wxml/vvolfs.h"

#include "wxml/tests/vfs_helpers.h"

#include "volume/tests/map_volume.h"

#include "runtime/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace Dunmere::wxML {
namespace {

using namespace Dunmere::Testing;

// 2001-09-09 01:46:40.999999 UTC.
constexpr int64_t kStamp = 1000000000999999;

struct ZONE_TIMES {
    int64_t memvfs; // of a file in memory (its key's stamp is 0), in milliseconds
    int64_t vvol;   // of a virtual file stamped kStamp
};

// The stamp moved by the zone's offset, cut to whole seconds.
const std::map<int32_t, ZONE_TIMES> kByBias = {
    {0, {0, 1000000000000}},
    {-300, {-18000000, 999982000000}},
    {-210, {-12600000, 999987400000}},
    {330, {19800000, 1000019800000}},
};

int32_t VariantBias() {
    const char* bias = std::getenv("DUNMERE_TEST_TZ_BIAS");
    if (!bias) return INT32_MAX;
    return std::atoi(bias);
}

TEST(VfsTimeZone, ModificationTimesAreMovedByTheLocalOffset) {
    const int32_t bias = VariantBias();
    if (bias == INT32_MAX) GTEST_SKIP() << "not a time-zone variant";
    ASSERT_EQ(GetLocalTimeBias(), bias);
    ASSERT_TRUE(kByBias.count(bias)) << "no times for offset " << bias;
    const ZONE_TIMES& expected = kByBias.at(bias);

    CRegisteredHandler<CWxMemVfs> memvfs;
    CRegisteredHandler<CWxVVolFs> vvol;
    wxFileSystem fs;
    CWxMemVfs::AddFile(u"about"_wx, u"logo.bmp"_wx, byteEx());
    std::unique_ptr<wxFSFile> inMemory(fs.OpenFile("memvfs://about/logo.bmp"));
    ASSERT_TRUE(inMemory);
    EXPECT_EQ(inMemory->GetModificationTime().GetValue().GetValue(), expected.memvfs);

    auto* map = new CMapVolume;
    map->AddFile(u"info\\patch.htm"_wx, "<p>patch</p>", CTimeStamp(kStamp));
    CWxVVolFs::SetDefaultVolume(CVVolHandle(map));
    std::unique_ptr<wxFSFile> virtualFile(fs.OpenFile("vvol://info/patch.htm"));
    ASSERT_TRUE(virtualFile);
    EXPECT_EQ(virtualFile->GetModificationTime().GetValue().GetValue(), expected.vvol);
    CWxVVolFs::SetDefaultVolume(CVVolHandle());
    CWxMemVfs::RemoveDir(u"about"_wx);
}

} // namespace
} // namespace Dunmere::wxML
