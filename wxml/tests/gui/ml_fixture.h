// Language packs for the multi-language widget tests, built in memory, and a fixture that puts
// back the current pack and the context-help provider each test found.
#pragma once

#include "wxml/langpack.h"
#include "wxml/mlobj.h"

#include "runtime/tests/text_helpers.h"
#include "wxml/tests/gui/gui_harness.h"
#include "wxml/tests/lpk_writer.h"

#include <gtest/gtest.h>

#include <wx/cshelp.h>

#include <string>
#include <vector>

namespace Dunmere::Testing {

// One record; an empty list is left out of the record.
struct PackRecord {
    uint32_t id = 0;
    std::string key = {};
    std::vector<std::string> labels = {};
    std::vector<std::string> descriptions = {};
    std::vector<std::string> helpTexts = {};
    std::vector<std::string> wildcards = {};
};

// A UTF-8 pack holding the records, reading right to left when rtl is set.
inline CLangPackHandle MakePack(const std::vector<PackRecord>& records, bool rtl = false) {
    const std::string header = HeaderU32(1, kEngineVersion) + HeaderText(2, ",65001,") +
                               HeaderText(6, "UTF-8") + HeaderText(8, rtl ? "RTL" : "LTR") +
                               HeaderText(11, "Kovrane");
    std::string body;
    for (const PackRecord& r : records) {
        std::string fields = Field(1, r.key);
        const std::vector<std::string>* lists[] = {&r.labels, &r.descriptions, &r.helpTexts,
                                                   &r.wildcards};
        for (uint8_t tag = 2; tag <= 5; ++tag)
            if (!lists[tag - 2]->empty()) fields += Field(tag, List(*lists[tag - 2]));
        body += BodyEntry(Record(r.id, fields));
    }
    if (body.empty()) body = BodyEntry(Record(1, Field(1, "-"))); // an empty part is refused
    CLangPackHandle pack(new CLangPack);
    pack->_Parser(Bytes(Pack(header, body)));
    return pack;
}

// The current pack and the help provider are process-wide: each test gets them back as it
// found them. No multi-language object outlives its test (the harness destroys the windows).
class MLWidgetTest : public ::testing::Test {
protected:
    ~MLWidgetTest() noexcept override {}
    void TearDown() override {
        SetLangPack(_savedPack);
        wxHelpProvider* now = wxHelpProvider::Set(_savedHelp);
        if (now != _savedHelp) delete now;
    }
    static void Use(const CLangPackHandle& pack) { SetLangPack(pack); }
    // Makes the pack current and relabels every live widget, as a language change does.
    static void SwitchTo(const CLangPackHandle& pack) {
        SetLangPack(pack);
        UpdateAllMLObj();
    }
    // A simple provider for this test; the one found before is kept for TearDown.
    void InstallHelpProvider() {
        wxHelpProvider* old = wxHelpProvider::Set(new wxSimpleHelpProvider);
        if (old != _savedHelp) delete old;
    }

private:
    CLangPackHandle _savedPack = GetLangPack();
    wxHelpProvider* _savedHelp = wxHelpProvider::Get();
};

} // namespace Dunmere::Testing
