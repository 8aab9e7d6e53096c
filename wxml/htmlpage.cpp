// Reading HTML pages with the library's converters, the CJK-aware word splitter, and the HTML
// pane built on them.
#include "wxml/htmlpage.h"

#include "wxml/langpack.h"
#include "wxml/memvfs.h"

#include "runtime/charclass.h"
#include "runtime/exceptions.h"
#include "runtime/wxbridge.h"

#include <wx/filename.h>
#include <wx/html/htmlcell.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Dunmere {

namespace {

bool IsBreakingMark(char16_t c) {
    return IsCjkWideChar(c) || IsPunctSymbolChar(c);
}

// The units [from, to) of text as a word; U+00A0 shows as a space.
wstringEx WordOf(const wstringEx& text, uint32_t from, uint32_t to) {
    wstringEx word(text.data() + from, to - from);
    word.Replace(u"\u00a0"_wx, u" "_wx);
    return word;
}

} // namespace

bool HasCjkText(const wstringEx& text) {
    for (char16_t c : text)
        if (IsCjkWideChar(c)) return true;
    return false;
}

void SplitHtmlText(const wstringEx& text, bool& afterBlank, std::vector<HTML_WORD>& words) {
    const uint32_t n = text.size();
    uint32_t i = 0;
    if (afterBlank)
        while (i < n && IsBlankChar(text[i]))
            ++i;
    uint32_t start = i; // where the word being gathered begins
    while (i < n) {
        const char16_t c = text[i++];
        if (IsBlankChar(c)) {
            // The whole run of blanks becomes the one space that ends the word.
            wstringEx word = WordOf(text, start, i - 1);
            word.push_back(u' ');
            words.push_back({word, false});
            while (i < n && IsBlankChar(text[i]))
                ++i;
            afterBlank = true;
            start = i;
        } else if (IsBreakingMark(c) && i < n && !IsPunctSymbolChar(text[i]) &&
                   !IsBlankChar(text[i])) {
            words.push_back({WordOf(text, start, i), true});
            afterBlank = false;
            start = i;
        }
    }
    if (start < n) {
        words.push_back({WordOf(text, start, n), false});
        afterBlank = false;
    }
}

} // namespace Dunmere

namespace Dunmere::wxML {

namespace {

// The first read's size; each next one asks for as much again as has come.
constexpr uint32_t kChunk = 4096;

// The rest of the stream's bytes into bytes, until a read gives nothing or the length the
// stream tells has come, so no character is cut at a read's border; TooLong when there are
// more than kHtmlPageLimit, of which one more is read, and Unreadable when the stream stopped
// on an error rather than at its end, whatever it gave before. The length is the source's word, which a
// damaged volume can make up, and the toolkit clears all the room a read is given: the room
// grows with the bytes that really come, so a short page claiming gigabytes costs what it
// holds. Doubling keeps the copies to about the page's size.
EHtmlRead ReadRest(wxInputStream& stream, byteEx& bytes) {
    const wxFileOffset length = stream.GetLength();
    const uint64_t most = uint64_t(kHtmlPageLimit) + 1;
    const uint64_t limit = length >= 0 ? std::min(uint64_t(length), most) : most;
    bytes.clear();
    while (bytes.size() < limit) {
        const uint64_t have = bytes.size();
        const uint64_t next = std::min(limit, have + std::max<uint64_t>(kChunk, have));
        bytes.reserve(uint32_t(next));
        stream.Read(bytes.writable() + have, size_t(next - have));
        const uint64_t got = std::min<uint64_t>(stream.LastRead(), next - have);
        bytes.set_size(uint32_t(have + got));
        if (got == 0) break;
    }
    if (stream.GetLastError() == wxSTREAM_READ_ERROR) return EHtmlRead::Unreadable;
    return bytes.size() <= kHtmlPageLimit ? EHtmlRead::Whole : EHtmlRead::TooLong;
}

// The bytes decoded with conv; bytes it refuses are widened one by one, so a page in a
// charset the converter cannot handle still shows.
wxString Decode(const CTextConvHandle& conv, const byteEx& bytes) {
    const stringEx in = bytes.AsNarrow();
    wstringEx text;
    try {
        conv->AppendMBtoWC(text, in);
    } catch (const tconvExp&) {
        text = ToWide(in);
    }
    return ToWxString(text);
}

stringEx CharsetName(const wxString& charset) {
    return WCtoUtf8(FromWxString(charset));
}

// A word cell whose line break before it can be allowed after it was linked to the word
// before it.
class CWordCell : public wxHtmlWordCell {
public:
    using wxHtmlWordCell::wxHtmlWordCell;
    void AllowLinebreak() { m_allowLinebreak = true; }
};

} // namespace

EHtmlRead ReadHtmlStream(const CTextConvHandle& conv, wxInputStream& stream, wxString& out) {
    out.clear();
    byteEx bytes;
    const EHtmlRead read = ReadRest(stream, bytes);
    if (read == EHtmlRead::Whole) out = Decode(conv, bytes);
    return read;
}

EHtmlRead ReadHtmlFile(const wxFSFile& file, wxString& page) {
    page.clear();
    wxInputStream* stream = file.GetStream();
    if (!stream) {
        wxLogError(_("Cannot open HTML document: %s"), file.GetLocation());
        return EHtmlRead::Whole;
    }
    const wxString& mime = file.GetMimeType();
    const wxString kCharset = "; charset=";
    const int at = mime.Find(kCharset);
    if (at != wxNOT_FOUND)
        return ReadHtmlStream(GainConvByName(CharsetName(mime.Mid(at + kCharset.length()))),
                              *stream, page);
    // The META tag is found in the page decoded as the system's text; the same bytes are then
    // decoded in the charset it declares, so nothing depends on the stream seeking back.
    byteEx bytes;
    const EHtmlRead read = ReadRest(*stream, bytes);
    if (read != EHtmlRead::Whole) return read;
    page = Decode(GainSysConv(), bytes);
    const wxString charset = wxHtmlParser::ExtractCharsetInformation(page);
    if (!charset.empty()) page = Decode(GainConvByName(CharsetName(charset)), bytes);
    return read;
}

// --- the parser ------------------------------------------------------------------------------

CHtmlParser::CHtmlParser(wxHtmlWindowInterface* window)
    : wxHtmlWinParser(window) {}

void CHtmlParser::InitParser(const wxString& source) {
    wxHtmlWinParser::InitParser(source);
    _afterBlank = false;
    _lastWord = nullptr;
}

void CHtmlParser::DoneParser() {
    _lastWord = nullptr; // the page's cells now belong to the window
    wxHtmlWinParser::DoneParser();
}

void CHtmlParser::AddText(const wxString& text) {
    if (GetWhitespaceMode() == Whitespace_Pre) {
        // The toolkit's preformatted block: U+00A0 as blanks, everything else kept.
        wxHtmlWinParser::AddText(text);
        _afterBlank = false;
        return;
    }
    _words.clear();
    SplitHtmlText(FromWxString(text), _afterBlank, _words);
    for (const HTML_WORD& word : _words)
        _AddWord(word);
}

void CHtmlParser::_AddWord(const HTML_WORD& word) {
    // CJK type has no slanted face: an italic one is the upright one leaned over, which blurs
    // dense characters. Such a word keeps the upright face inside italics.
    const bool upright = GetFontItalic() && HasCjkText(word.text);
    if (upright) _SetItalic(false);
    auto* cell = new CWordCell(ToWxString(word.text), *GetDC());
    ApplyStateToCell(cell);
    GetContainer()->InsertCell(cell);
    cell->SetPreviousWord(_lastWord);
    if (word.breakBefore) cell->AllowLinebreak();
    _lastWord = cell;
    if (upright) _SetItalic(true);
}

void CHtmlParser::_SetItalic(bool italic) {
    SetFontItalic(italic);
    GetContainer()->InsertCell(new wxHtmlFontCell(CreateCurrentFont()));
}

// --- the pane --------------------------------------------------------------------------------

CHtmlPane::CHtmlPane(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     long style, const wxString& name)
    : wxHtmlWindow(parent, id, pos, size, style, name) {
    UseBuiltInMimeTypes();
    auto* parser = new CHtmlParser(this);
    parser->SetFS(m_FS);
    delete m_Parser;
    m_Parser = parser;
}

bool CHtmlPane::LoadPage(const wxString& location) {
    if (location.StartsWith("#")) {
        const wxString anchor = location.Mid(1);
        if (!ScrollToAnchor(anchor)) return false;
        m_OpenedAnchor = anchor;
        return true;
    }
    std::unique_ptr<wxFSFile> file(m_Parser->OpenURL(wxHTML_URL_PAGE, location));
    if (!file) {
        wxLogError(_("Unable to open requested HTML document: %s"), location);
        return false;
    }
    if (!file->GetMimeType().StartsWith("text/html")) {
        file.reset();
        return wxHtmlWindow::LoadPage(location);
    }
    wxString page;
    const EHtmlRead read = ReadHtmlFile(*file, page);
    if (read != EHtmlRead::Whole) {
        SetPage(ToWxString(GetLangHelpText(read == EHtmlRead::TooLong ? "info.pagetoolong"_sx
                                                                       : "info.pageunreadable"_sx)));
        return false;
    }
    // Links and pictures of the page are relative to it.
    m_FS->ChangePathTo(file->GetLocation());
    m_OpenedPageTitle.clear();
    const bool shown = SetPage(page);
    m_OpenedPage = file->GetLocation();
    m_OpenedAnchor = file->GetAnchor();
    if (!m_OpenedAnchor.empty()) ScrollToAnchor(m_OpenedAnchor);
    if (m_OpenedPageTitle.empty()) OnSetTitle(wxFileNameFromPath(m_OpenedPage));
    return shown;
}

} // namespace Dunmere::wxML
