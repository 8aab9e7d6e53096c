// logoblob: a build step of the program. Turns a file (the about box's logo) into a C++ source
// that defines it as an LZ4 blob: one LZ4 block of the whole file followed by the plain size as
// a little-endian u32, the form UnpackLz4Blob reads.
//
//   logoblob INPUT OUTPUT.cpp
//
// The picture stays an ordinary file in the sources, so it can be opened and redrawn in any
// editor; the blob is made again whenever it changes.
#include <lz4hc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "logoblob: %s\n", text.c_str());
    return 1;
}

std::vector<char> Blob(const std::vector<char>& plain) {
    std::vector<char> blob(size_t(LZ4_compressBound(int(plain.size()))) + 4);
    const int n = LZ4_compress_HC(plain.data(), blob.data(), int(plain.size()),
                                  int(blob.size() - 4), LZ4HC_CLEVEL_MAX);
    if (n <= 0) return {};
    blob.resize(size_t(n));
    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back(char((uint32_t(plain.size()) >> shift) & 0xFF));
    return blob;
}

std::string Source(const std::vector<char>& blob, const std::string& input) {
    const std::string name = input.substr(input.find_last_of('/') + 1);
    std::string text = "// Made by logoblob from " + name +
                       " at build time.\n"
                       "#include \"app/aboutlogo.h\"\n\nnamespace Dunmere {\n\n"
                       "const unsigned char kAboutLogoBlob[] = {";
    char hex[8];
    for (size_t i = 0; i < blob.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02X,", unsigned(uint8_t(blob[i])));
        text += (i % 16 ? " " : "\n    ") + std::string(hex);
    }
    text += "\n};\nconst uint32_t kAboutLogoBlobSize = sizeof(kAboutLogoBlob);\n\n"
            "} // namespace Dunmere\n";
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: logoblob INPUT OUTPUT.cpp");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return Fail(std::string("cannot read ") + argv[1]);
    const std::vector<char> plain{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (plain.empty() || plain.size() > size_t(LZ4_MAX_INPUT_SIZE))
        return Fail(std::string(argv[1]) + " is empty or too large for one LZ4 block");
    const std::vector<char> blob = Blob(plain);
    if (blob.empty()) return Fail(std::string("cannot compress ") + argv[1]);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << Source(blob, argv[1]);
    out.close();
    if (!out) return Fail(std::string("cannot write ") + argv[2]);
    return 0;
}
