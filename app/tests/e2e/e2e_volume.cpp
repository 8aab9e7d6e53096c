// Makes a copy of a program whose appended volume (packed with --compression none, so that its
// table is stored plain) is damaged in one way, for the end-to-end cases of damaged volumes:
//
//   e2e_volume <program> <damage> <copy>
//
// damage: "type"  release 1.16.1's staredit.exe is neither a file nor a folder (type 3);
//         "path"  release 1.16.1 holds a chain of folders whose path no file system takes;
//         "size"  release 1.16.1's BroodWar.mpq claims 1 TiB;
//         "case"  release 1.16.1 holds STARCRAFT.EXE beside starcraft.exe.
// Everything else of the volume stays as it was; the copy is executable.
#include "volume/tests/cv_volumes.h"

#include "system/fakereg.h"

#include "runtime/exceptions.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using namespace Dunmere;

namespace {

uint64_t Le(const std::string& bytes, size_t at, int n) {
    uint64_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

std::string Text(const byteEx& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

byteEx Bytes(const std::string& text) {
    return byteEx(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
}

wstringEx Wide(const std::string& text) {
    wstringEx wide;
    wide.AppendNarrow(text.c_str());
    return wide;
}

// The record of the damaged table.
std::string Damaged(const std::string& record, const std::string& damage) {
    CFakeRegistry tree(Bytes(record));
    const wstringEx release = u"patch\\1.16.1"_wx;
    if (damage == "type") {
        tree.ObtainSubkey(release + u"\\staredit.exe").WriteValue(u"type"_wx, uint32_t(3));
    } else if (damage == "size") {
        tree.ObtainSubkey(release + u"\\BroodWar.mpq").WriteValue(u"size"_wx, uint64_t(1) << 40);
    } else if (damage == "path") {
        const wstringEx name = Wide(std::string(1500, 'd'));
        wstringEx path = release;
        for (int i = 0; i < 3; ++i) {
            path += u"\\" + name;
            tree.GainSubkey(path).WriteValue(u"type"_wx, uint32_t(1));
        }
    } else if (damage != "case") {
        throw std::runtime_error("unknown damage " + damage);
    }
    if (damage == "case") {
        // a second program under a name as long as the one the record is given afterwards
        CFakeRegistry game = tree.ObtainSubkey(release + u"\\starcraft.exe");
        CFakeRegistry copy = tree.GainSubkey(release + u"\\QQQQQQQQQQQQQ");
        for (const char16_t* name : {u"type", u"off", u"size", u"rsize", u"lastM"}) {
            byteEx data;
            uint32_t type = 0;
            game.ReadRawValue(wstringEx::FromLiteral(name), data, type);
            copy.WriteRawValue(wstringEx::FromLiteral(name), data, type);
        }
    }
    byteEx out;
    tree.Save(out);
    return damage == "case" ? Testing::RenamedSubkey(Text(out), "QQQQQQQQQQQQQ", "STARCRAFT.EXE")
                            : Text(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e_volume <program> <type|path|size|case> <copy>\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        const std::string program(std::istreambuf_iterator<char>(in), {});
        const size_t volumeSize = size_t(Le(program, program.size() - 10, 8));
        const size_t start = program.size() - 10 - volumeSize;
        const std::string volume = program.substr(start, volumeSize);
        const size_t tableSize = size_t(Le(volume, Testing::kTableSizeAt, 4));
        const size_t tableAt = 86 + size_t(Le(volume, Testing::kTableOffsetAt, 8));
        if (Le(volume, Testing::kCompAlgmAt, 4) != 0xFFFFFFFF) {
            std::fprintf(stderr, "e2e_volume: the volume's table is compressed\n");
            return 1;
        }
        const std::string table = Damaged(volume.substr(tableAt, tableSize), argv[2]);
        // the same header and regions, the new table with its size and digest
        std::string damaged =
            Testing::PlainVolume(Bytes(table), volume.substr(86, tableAt - 86));
        damaged.replace(0, 86, [&] {
            std::string header = volume.substr(0, 86);
            header.replace(Testing::kTableSizeAt, 4, damaged.substr(Testing::kTableSizeAt, 4));
            header.replace(Testing::kDigestAt, 48, damaged.substr(Testing::kDigestAt, 48));
            return header;
        }());
        std::string tail(10, '\0');
        Testing::PutLe(tail, 0, damaged.size(), 8);
        tail[8] = 'V';
        tail[9] = 'T';
        std::ofstream out(argv[3], std::ios::binary);
        out << program.substr(0, start) << damaged << tail;
        out.close();
        if (!out) return 1;
    } catch (const dunmereExp& e) {
        std::fprintf(stderr, "e2e_volume: failed\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "e2e_volume: %s\n", e.what());
        return 1;
    }
    return 0;
}
