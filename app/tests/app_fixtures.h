// Fixtures of the application's tests: a temporary folder, files in it, and volumes of
// releases packed from a tree by the packer's library, as the build packs the real one.
#pragma once

#include "tools/pack/packvolume.h"
#include "tools/pack/readvolume.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/hash.h"
#include "volume/vvolume.h"

#include "runtime/strings.h"
#include "runtime/tests/text_helpers.h"

#include "platform/filename.h"
#include "platform/tests/fixture_helpers.h"

#include "system/tests/fs_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Dunmere::Testing {

inline wstringEx W(const std::filesystem::path& path) {
    std::u16string text = Platform::DecodeFileName(path.string());
    return wstringEx(text.data(), uint32_t(text.size()));
}

// The MD5 digest of the bytes, computed in one call.
inline byteEx Md5Of(const std::string& bytes) {
    byteEx digest;
    Crypto::CHashAlgm(Crypto::kHashMd5).Calculate(digest, Bytes(bytes));
    return digest;
}
inline byteEx Md5Of(const byteEx& bytes) {
    byteEx digest;
    Crypto::CHashAlgm(Crypto::kHashMd5).Calculate(digest, bytes);
    return digest;
}

// The digest's bytes in lower-case hexadecimal, for readable failures.
inline std::string Hex(const byteEx& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// The bytes followed by more.
inline byteEx Joined(const byteEx& bytes, const std::string& more) {
    byteEx joined = bytes;
    joined.append(Bytes(more));
    return joined;
}

// A release folder of a volume: its name and the bytes of its "starcraft.exe".
struct RELEASE {
    std::string name;
    std::string program;
};

// A temporary folder of the test's own, removed afterwards.
class CTempFolderTest : public ::testing::Test {
protected:
    void SetUp() override { _dir = MakeTempFolder("app"); }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(_dir, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(_dir, ignored);
    }

    // Writes the file, creating its folders.
    std::filesystem::path Put(const std::filesystem::path& relative, const std::string& bytes) {
        std::filesystem::path path = _dir / relative;
        std::filesystem::create_directories(path.parent_path());
        WriteFile(path, bytes);
        return path;
    }

    // A volume of the releases, in its folder "patch", packed into the file name.
    CVVolHandle PackReleases(const std::string& name, const std::vector<RELEASE>& releases) {
        std::filesystem::path tree = _dir / (name + ".tree");
        for (const RELEASE& r : releases)
            Put(std::filesystem::path(name + ".tree") / "patch" / r.name / "starcraft.exe",
                r.program);
        std::filesystem::create_directories(tree / "patch");
        Tools::PackVolumeFile(W(tree), W(_dir / name), Tools::PACK_OPTIONS{});
        return Tools::OpenPackedVolume(W(_dir / name));
    }

    std::filesystem::path _dir;
};

} // namespace Dunmere::Testing
