// kovrane-lpk: compiles a language pack's readable source (".lpt") into the ".lpk" file the
// application reads. Exit status 0 when the pack is written, 1 when the source has errors (each
// on its own line of standard error, as "<file>:<line>: <message>") or a file failed, 2 for
// wrong usage. Nothing is written unless the whole source compiles.
#include "tools/cli/cmdtext.h"
#include "tools/lpk/lpkwriter.h"

#include "runtime/exceptions.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

using namespace Dunmere;
using namespace Dunmere::Tools;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: kovrane-lpk SOURCE OUT\n"
    "Compiles the language-pack source SOURCE (UTF-8 text: a [header] section and\n"
    "[record N] sections of name = \"text\" lines) into the language pack OUT. Every text\n"
    "is stored in the pack's own encoding (its Encoding and first code page) and must\n"
    "come back unchanged from it. OUT is replaced only when the whole source compiles.\n"
    "\n"
    "Options:\n"
    "  --help  show this text\n"
    "\n"
    "Exit status: 0 done, 1 errors in the source or a file failed, 2 wrong usage.\n";

int Fail(int status, const std::string& text) {
    std::fprintf(stderr, "kovrane-lpk: %s\n", text.c_str());
    return status;
}

int Run(int argc, char** argv) {
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return Fail(kExitUsage, "unknown option '" + arg + "' (see kovrane-lpk --help)");
        operands.push_back(arg);
    }
    if (operands.size() != 2)
        return Fail(kExitUsage, "wants a SOURCE and an OUT file (see kovrane-lpk --help)");
    try {
        CLptErrors errors(operands[0]);
        if (CompileLangPackFile(ArgumentPath(operands[0]), ArgumentPath(operands[1]), errors))
            return 0;
        for (const std::string& line : errors.Lines())
            std::fprintf(stderr, "%s\n", line.c_str());
        return kExitFailure;
    } catch (const dunmereExp& e) {
        return Fail(kExitFailure, OneLineMessage(e.GetMessage()));
    } catch (const std::exception& e) {
        return Fail(kExitFailure, e.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
