// kovrane-pack: packs a folder tree into a "CV" volume file, or appends the volume and its tail
// to a host file (the build's last step in making the executable); lists or extracts a volume
// through the library's own loader. Exit status 0 when done, 1 when the work failed, 2 for
// wrong usage; every failure is one line on standard error.
#include "tools/cli/cmdtext.h"
#include "tools/pack/packvolume.h"
#include "tools/pack/readvolume.h"

#include "volume/crypto/algmid.h"
#include "volume/crypto/keyderive.h"

#include "system/sysfile.h"

#include "runtime/exceptions.h"
#include "runtime/strings.h"

#include "platform/file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace Dunmere;
using namespace Dunmere::Tools;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The loader's failure for a wrong password or a damaged table.
constexpr int32_t kWrongPassword = 1000;

constexpr const char* kUsage =
    "Usage: kovrane-pack [PACK OPTIONS] FOLDER OUT\n"
    "       kovrane-pack [PACK OPTIONS] --append HOST FOLDER\n"
    "       kovrane-pack [--password-file F] --list VOLUME\n"
    "       kovrane-pack [--password-file F] --extract VOLUME FOLDER\n"
    "Packs the folder tree FOLDER into a \"CV\" volume: written to the new file OUT, or\n"
    "appended with its tail to the existing file HOST. Lists or extracts the volume in the\n"
    "file VOLUME: a volume file, or a program that carries one.\n"
    "\n"
    "Options:\n"
    "  --block-size N     plain bytes per stored block, 1 to 1073741824 (default 524288)\n"
    "  --compression ID   1 gzip, 2 zlib (default), 3 LZ4, 4 bzip2, or none\n"
    "  --cipher ID        encipher the volume: family * 100000 + key bits, e.g. 100100256\n"
    "                     AES-256 (families 1001-1013 block ciphers, 7001-7008 stream\n"
    "                     ciphers); needs --password-file\n"
    "  --mode ID          a block cipher's mode: 0 CTR, 1 CBC, 2 CBC_CTS, 3 CFB,\n"
    "                     4 CFB_FIPS, 5 OFB, 6 ECB (1, 4 and 6 pad: they need compression;\n"
    "                     2 stores no block of one cipher block or less)\n"
    "  --password-file F  the password is the bytes of the file F, without one trailing\n"
    "                     newline; it is never taken on the command line\n"
    "  --append HOST      append the volume and its tail to HOST, which the new program\n"
    "                     replaces only once it is complete; FOLDER must hold patch/ and a\n"
    "                     language pack in lpk/, and the password must be empty\n"
    "  --list             show the volume's folders and files (size, MD5 where recorded)\n"
    "  --extract          write the volume's tree into FOLDER; no file there is replaced\n"
    "  --help             show this text\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

enum class EMode { Pack, Append, List, Extract };

struct COMMAND {
    EMode mode = EMode::Pack;
    PACK_OPTIONS options;
    bool packOptions = false; // --block-size, --compression, --cipher or --mode given
    std::string passwordFile;
    std::string host; // for EMode::Append
    std::vector<std::string> operands;
    bool help = false;
};

// Wrong usage, told in one line.
struct CUsageError {
    std::string text;
};

uint32_t ParseBlockSize(const std::string& text) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || p != end || value == 0 || value > kMaxBlockSize)
        throw CUsageError{"--block-size wants a number from 1 to 1073741824, not '" + text + "'"};
    return value;
}

uint32_t ParseId(const std::string& option, const std::string& text) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || p != end)
        throw CUsageError{option + " wants a number, not '" + text + "'"};
    return value;
}

uint32_t ParseCompression(const std::string& text) {
    if (text == "none") return Crypto::kNoAlgorithm;
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '4') return uint32_t(text[0] - '0');
    throw CUsageError{"unknown compression '" + text + "' (1 gzip, 2 zlib, 3 LZ4, 4 bzip2, none)"};
}

void SetMode(COMMAND& command, EMode mode) {
    if (command.mode != EMode::Pack) throw CUsageError{"choose one of --append, --list, --extract"};
    command.mode = mode;
}

// The operands each mode wants, and what it says when they are not so.
void CheckOperands(const COMMAND& command) {
    struct RULE {
        size_t operands;
        const char* problem;
    };
    static constexpr RULE kRules[] = {
        {2, "wants a FOLDER and an OUT file"},
        {1, "--append wants exactly one FOLDER"},
        {1, "--list wants exactly one VOLUME"},
        {2, "--extract wants a VOLUME and a FOLDER"},
    };
    const RULE& rule = kRules[size_t(command.mode)];
    if (command.operands.size() != rule.operands) throw CUsageError{rule.problem};
    if (command.packOptions && (command.mode == EMode::List || command.mode == EMode::Extract))
        throw CUsageError{"--block-size, --compression, --cipher and --mode are for packing only"};
    bool packing = command.mode == EMode::Pack || command.mode == EMode::Append;
    bool enciphered = command.options.cipherAlgm != Crypto::kNoAlgorithm;
    if (packing && enciphered != !command.passwordFile.empty())
        throw CUsageError{"--cipher and --password-file go together"};
    if (packing && !enciphered && command.options.cipherMode != Crypto::kNoAlgorithm)
        throw CUsageError{"--mode wants --cipher"};
}

COMMAND ParseArguments(int argc, char** argv) {
    COMMAND command;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            command.help = true;
            return command;
        }
        if (arg == "--list" || arg == "--extract") {
            SetMode(command, arg == "--list" ? EMode::List : EMode::Extract);
            continue;
        }
        bool takesValue = arg == "--block-size" || arg == "--compression" || arg == "--append" ||
                          arg == "--cipher" || arg == "--mode" || arg == "--password-file";
        if (!takesValue) {
            if (arg.size() > 1 && arg[0] == '-') throw CUsageError{"unknown option '" + arg + "'"};
            command.operands.push_back(arg);
            continue;
        }
        if (i + 1 == argc) throw CUsageError{arg + " wants a value"};
        std::string value = argv[++i];
        if (arg == "--append") {
            SetMode(command, EMode::Append);
            command.host = value;
            continue;
        }
        if (arg == "--password-file") {
            command.passwordFile = value;
            continue;
        }
        command.packOptions = true;
        if (arg == "--block-size")
            command.options.blockSize = ParseBlockSize(value);
        else if (arg == "--compression")
            command.options.compAlgm = ParseCompression(value);
        else if (arg == "--cipher")
            command.options.cipherAlgm = ParseId(arg, value);
        else
            command.options.cipherMode = ParseId(arg, value);
    }
    CheckOperands(command);
    return command;
}

std::string Hex(const byteEx& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// One line per entry ("path  size bytes  MD5 hex" for a file, "path/" for a folder), then
// the totals.
void PrintList(const std::vector<VOLUME_ENTRY>& entries) {
    uint64_t files = 0, folders = 0, bytes = 0;
    for (const VOLUME_ENTRY& e : entries) {
        std::string line = NativeText(e.path);
        if (e.isDir) {
            ++folders;
        } else {
            ++files;
            bytes += uint64_t(e.size);
            line += "  " + std::to_string(e.size) + " bytes";
            if (!e.md5.empty()) line += "  MD5 " + Hex(e.md5);
        }
        std::printf("%s\n", line.c_str());
    }
    std::printf("%llu files, %llu folders, %llu bytes\n", (unsigned long long)files,
                (unsigned long long)folders, (unsigned long long)bytes);
}

// The progress line, rewritten in place; only on a terminal.
class CTerminalProgress : public IPackProgress {
public:
    CTerminalProgress()
        : _shown(Platform::IsTerminal(Platform::kStandardError)) {}

    void OnProgress(uint32_t filesDone, uint32_t files, uint64_t bytes) override {
        if (!_shown) return;
        char line[96];
        std::snprintf(line, sizeof line, "\rpacking %u/%u files, %.1f MB", filesDone, files,
                      double(bytes) / (1024 * 1024));
        if (line == _last) return;
        _last = line;
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
    // Ends the line, so that what follows starts on a line of its own.
    void Finish() {
        if (!_last.empty()) std::fputs("\n", stderr);
        _last.clear();
    }

private:
    bool _shown;
    std::string _last;
};

// The password: the file's bytes, one trailing newline dropped. Its buffers are wiped by the
// caller once it is used.
byteEx ReadPassword(const std::string& path) {
    CSysFile file(ArgumentPath(path), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ,
                  FILE_ATTRIBUTE_NORMAL, 0);
    int64_t size = file.GetSize();
    if (size > 65536)
        throw packExp(1, CExpMessage(u"ReadPassword - password file too large")
                             .Detail(u"  file = ", ArgumentPath(path))
                             .Text());
    byteEx password;
    uint8_t* p = password.reserve(uint32_t(std::max<int64_t>(size, 1))).writable();
    uint32_t done = 0;
    while (done < uint32_t(size)) {
        uint32_t k = file.Read(p + done, uint32_t(size) - done);
        if (k == 0) break;
        done += k;
    }
    if (done > 0 && p[done - 1] == '\n') --done;
    password.set_size(done);
    return password;
}

// A volume read without a password that fails as a wrong password may want one.
std::string PasswordHint(const COMMAND& command, const dunmereExp& failure) {
    const bool reading = command.mode == EMode::List || command.mode == EMode::Extract;
    const auto* load = dynamic_cast<const Crypto::crvvolExp*>(&failure);
    if (!reading || !command.passwordFile.empty() || !load || load->GetCode() != kWrongPassword)
        return std::string();
    return " (an enciphered volume needs its password: --password-file F)";
}

int Fail(int status, const std::string& text) {
    std::fprintf(stderr, "kovrane-pack: %s\n", text.c_str());
    return status;
}

int Run(int argc, char** argv) {
    COMMAND command;
    try {
        command = ParseArguments(argc, argv);
    } catch (const CUsageError& e) {
        return Fail(kExitUsage, e.text + " (see kovrane-pack --help)");
    }
    if (command.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    CTerminalProgress progress;
    try {
        const std::vector<std::string>& ops = command.operands;
        if (!command.passwordFile.empty())
            command.options.password = ReadPassword(command.passwordFile);
        command.options.programTree =
            command.mode == EMode::Append ? EProgramTree::Program : EProgramTree::Releases;
        switch (command.mode) {
        case EMode::Pack:
            PackVolumeFile(ArgumentPath(ops[0]), ArgumentPath(ops[1]), command.options, &progress);
            break;
        case EMode::Append:
            AppendVolume(ArgumentPath(ops[0]), ArgumentPath(command.host), command.options,
                         &progress);
            break;
        case EMode::List:
            PrintList(ListVolume(
                *OpenPackedVolume(ArgumentPath(ops[0]), command.options.password.AsNarrow())));
            break;
        case EMode::Extract:
            ExtractVolume(
                *OpenPackedVolume(ArgumentPath(ops[0]), command.options.password.AsNarrow()),
                ArgumentPath(ops[1]));
            break;
        }
        Crypto::WipeSecret(command.options.password);
        progress.Finish();
        return 0;
    } catch (const dunmereExp& e) {
        Crypto::WipeSecret(command.options.password);
        progress.Finish();
        return Fail(kExitFailure, OneLineMessage(e.GetMessage()) + PasswordHint(command, e));
    } catch (const std::exception& e) {
        Crypto::WipeSecret(command.options.password);
        progress.Finish();
        return Fail(kExitFailure, e.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
