/*
 * Checks IdentifyVersion, which looks through a volume's "patch" folder for the release whose
 * program holds a given digest and returns that release's name, or "Unknown" when none matches.
 * The fixture opens the folder and turns the result into text. The first test builds its volume
 * with the packer. The second builds the tree by hand, so it can test which meta values count as a
 * match and what happens when a release folder lacks its program.
 */
#include "app/detect.h"

#include "app/tests/app_fixtures.h"

#include "volume/crypvvol.h"
#include "volume/tests/cv_volumes.h"

#include "system/fakereg.h"

#include "runtime/exceptions.h"
#include "runtime/tests/exp_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace Dunmere {
namespace {

using Testing::Bytes;
using Testing::Md5Of;
using Testing::Text;
using Testing::W;

class IdentifyVersionTest : public Testing::CTempFolderTest {
protected:
    std::u16string Identify(TVVolume& volume, const byteEx& digest) {
        return Text(IdentifyVersion(*volume.OpenDir(u"patch"_wx), digest));
    }
};

// The digests the packer stores: the first release in the volume's order wins a shared digest.
TEST_F(IdentifyVersionTest, TheReleaseWhoseProgramHasTheDigest) {
    CVVolHandle volume = PackReleases("releases.cv", {{"1.16.1", "MZ shared"},
                                                      {"1.08b", "MZ old"},
                                                      {"1.16.0", "MZ shared"},
                                                      {"1.15", "MZ fifteen"}});
    const byteEx old = Md5Of(std::string("MZ old"));
    struct ROW {
        byteEx digest;
        std::u16string release;
    };
    // Only a 16-byte MD5 equal to a stored one matches: an empty digest, a 15-byte prefix, or the
    // digest with one extra byte each give "Unknown".
    const ROW rows[] = {
        {old, u"1.08b"},
        {Md5Of(std::string("MZ fifteen")), u"1.15"},
        {Md5Of(std::string("MZ shared")), u"1.16.0"},
        {Md5Of(std::string("MZ unknown")), u"Unknown"},
        {byteEx(), u"Unknown"},
        {byteEx(old.data(), 15), u"Unknown"},
        {Testing::Joined(old, "!"), u"Unknown"},
    };
    for (const ROW& row : rows)
        EXPECT_EQ(Identify(*volume, row.digest), row.release) << Testing::Hex(row.digest);
}

// Meta data that is no digest of the right type and length is passed over.
TEST_F(IdentifyVersionTest, OnlyABlobOfTheSameBytesMatches) {
    const byteEx digest = Md5Of(std::string("MZ release"));
    CFakeRegistry tree;
    // Type 1 marks a folder; type 2, used for the program, also gets zeroed off, size, rsize and
    // lastM values.
    auto node = [&](const std::u16string& path, uint32_t type) {
        CFakeRegistry key = tree.GainSubkey(Testing::Wide(path));
        key.WriteValue(u"type"_wx, type);
        if (type == 2)
            for (const char16_t* name : {u"off", u"size", u"rsize", u"lastM"})
                key.WriteValue(wstringEx::FromLiteral(name), uint64_t(0));
        return key;
    };
    auto release = [&](const std::u16string& name) {
        node(u"patch\\" + name, 1);
        node(u"patch\\" + name + u"\\starcraft.exe", 2);
        // Returns the program's "//meta" subkey, where each release stores its MD5 value.
        return tree.GainSubkey(Testing::Wide(u"patch\\" + name + u"\\starcraft.exe\\//meta"));
    };
    node(u"patch", 1);
    node(u"patch\\a-no-meta", 1);
    node(u"patch\\a-no-meta\\starcraft.exe", 2);
    release(u"b-other-values").WriteValue(u"Version"_wx, u"1.16.1"_wx, false);
    release(u"c-as-text").WriteRawValue(u"MD5"_wx, digest, T_STRING);
    release(u"d-short").WriteRawValue(u"MD5"_wx, byteEx(digest.data(), 15), T_BLOB);
    release(u"e-long").WriteRawValue(u"MD5"_wx, Testing::Joined(digest, "x"), T_BLOB);
    // The lower-case name still matches, so value names are compared regardless of case.
    release(u"f-right").WriteRawValue(u"md5"_wx, digest, T_BLOB);
    // This comes after f-right, so the matching digest is found first, while an unmatched digest
    // reaches this folder and raises.
    node(u"patch\\g-no-program", 1);
    Put("plain.cv", Testing::PlainVolume(tree));
    CVVolHandle volume = Tools::OpenPackedVolume(W(_dir / "plain.cv"));

    EXPECT_EQ(Identify(*volume, digest), u"f-right");
    // a release folder without the program is a damaged volume
    auto [code, message] =
        Testing::Raised<Crypto::crvvolExp>([&] { Identify(*volume, Md5Of(std::string("none"))); });
    EXPECT_EQ(code, 6);
    EXPECT_NE(message.find(u"g-no-program"), std::u16string::npos);
}

} // namespace
} // namespace Dunmere
