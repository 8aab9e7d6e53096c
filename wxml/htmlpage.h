// HTML pages as this system shows them, in place of two routines of the toolkit's HTML window:
//   - the page reader decodes a page with the library's converters, in the charset its MIME
//     type names ("text/html; charset=gbk") or else the one its META tag declares, else the
//     system code page;
//   - the word splitter also cuts runs of text without blanks (CJK characters, punctuation)
//     into words a line may break between, and finds blanks by their Unicode class.
// CHtmlPane is the HTML window every pane of the application uses; it reads its pages and
// parses them with these two. A page longer than kHtmlPageLimit is refused, and the pane shows
// the language pack's "info.pagetoolong" in its place; a page whose stream fails part way (a
// damaged block of the volume) is not shown as if whole: the pane shows "info.pageunreadable".
#pragma once

#include "runtime/strings.h"
#include "runtime/textconv.h"

#include <wx/filesys.h>
#include <wx/html/htmlwin.h>
#include <wx/html/winpars.h>
#include <wx/stream.h>

#include <cstdint>
#include <vector>

namespace Dunmere {

// Whether the text holds a CJK character: such text is never slanted, and reads at the
// normal size only.
bool HasCjkText(const wstringEx& text);

// One word of a run of text, as the HTML parser makes a cell of it.
struct HTML_WORD {
    wstringEx text;
    // A line may break before it, whatever the word before it ends with.
    bool breakBefore = false;
    bool operator==(const HTML_WORD&) const = default;
};

// Cuts a run of text between tags (normal white-space mode) into words, appended to words.
// A run of blanks ends a word and becomes one space at its end; a CJK character or a
// punctuation mark ends a word (which may then start a line) when the next unit of the run is
// neither punctuation nor blank, so punctuation stays with the character before it and the
// run's last unit never ends such a word. U+00A0 counts as a blank and shows as a space.
// afterBlank says that the text before ended with a blank: leading blanks are then dropped.
// It is updated for the next run.
void SplitHtmlText(const wstringEx& text, bool& afterBlank, std::vector<HTML_WORD>& words);

} // namespace Dunmere

namespace Dunmere::wxML {

// The most bytes a page may hold. Notes pages are kilobytes long, but a damaged volume can hold
// a page of gigabytes that compresses to a few megabytes: no more than this and one byte are
// read of a page.
inline constexpr uint32_t kHtmlPageLimit = uint32_t(16) << 20;

// How a page was read: whole, or not at all because it is longer than kHtmlPageLimit or its
// stream failed before its end.
enum class EHtmlRead { Whole, TooLong, Unreadable };

// The rest of the stream, read in one piece (in chunks when the stream does not know its
// length) and decoded with conv into out. Bytes conv refuses are widened one by one instead.
// Out stays empty unless the page was read whole.
EHtmlRead ReadHtmlStream(const CTextConvHandle& conv, wxInputStream& stream, wxString& out);

// The page text of an HTML file into page: decoded in the charset after "; charset=" in its
// MIME type; else in the charset of its META tag, the bytes read once and decoded again; else
// in the system code page. A file without stream is logged as an error and gives the empty
// string. Page stays empty unless the page was read whole.
EHtmlRead ReadHtmlFile(const wxFSFile& file, wxString& page);

// The toolkit's HTML parser with this system's word splitter (SplitHtmlText) for the normal
// white-space mode, and CJK words upright in italics; preformatted text is the toolkit's.
class CHtmlParser : public wxHtmlWinParser {
public:
    explicit CHtmlParser(wxHtmlWindowInterface* window = nullptr);

    void InitParser(const wxString& source) override;
    void DoneParser() override;

protected:
    void AddText(const wxString& text) override;

private:
    // A word cell in the current container, in the parser's state, that keeps to the word
    // before it unless breakBefore.
    void _AddWord(const HTML_WORD& word);
    // The current font slanted or not, from here on in the current container.
    void _SetItalic(bool italic);

    bool _afterBlank = false;
    wxHtmlWordCell* _lastWord = nullptr;
    std::vector<HTML_WORD> _words; // kept between calls for its memory
};

// The HTML window of the application's panes: HTML pages are read with ReadHtmlFile and parsed
// with CHtmlParser; other files (pictures, plain text) are the toolkit's.
class CHtmlPane : public wxHtmlWindow {
public:
    CHtmlPane(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxHW_DEFAULT_STYLE,
              const wxString& name = "htmlWindow");

    // The page at the location, opened through the window's file system (relative to the page
    // shown); its links and pictures are then relative to it, and its anchor is scrolled to.
    // "#name" scrolls the page shown. The toolkit's page history is not kept. A page too long
    // to read is not shown: the pane says so, and false.
    bool LoadPage(const wxString& location) override;
};

} // namespace Dunmere::wxML
