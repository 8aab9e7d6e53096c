// Language packs for the GUI tests, built in memory record by record, and the fixture that
// puts the current pack back after each test.
#pragma once

#include "wxml/langpack.h"
#include "wxml/tests/lpk_writer.h"

#include "runtime/tests/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Dunmere::Testing {

struct TPackRecord {
    uint32_t id;
    std::string key;
    std::vector<std::string> labels;
    std::vector<std::string> descriptions = {};
    std::vector<std::string> helpTexts = {};
};

// A valid UTF-8 pack holding exactly the records given.
inline CLangPackHandle MakeUtf8Pack(const std::vector<TPackRecord>& records) {
    std::string body;
    for (const TPackRecord& r : records) {
        std::string fields = Field(1, r.key);
        if (!r.labels.empty()) fields += Field(2, List(r.labels));
        if (!r.descriptions.empty()) fields += Field(3, List(r.descriptions));
        if (!r.helpTexts.empty()) fields += Field(4, List(r.helpTexts));
        body += BodyEntry(Record(r.id, fields));
    }
    const std::string header = HeaderU32(1, kEngineVersion) + HeaderText(2, ",65001,") +
                               HeaderText(6, "UTF-8") + HeaderText(11, "Kovrane");
    CLangPackHandle pack(new CLangPack);
    pack->_Parser(Bytes(Pack(header, body)));
    return pack;
}

// The current pack is process-wide: every test that changes it puts the old one back.
class CurrentPackTest : public ::testing::Test {
protected:
    ~CurrentPackTest() noexcept override {}
    void TearDown() override { SetLangPack(_saved); }

private:
    CLangPackHandle _saved = GetLangPack();
};

} // namespace Dunmere::Testing
