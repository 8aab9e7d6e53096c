// The GUI tests' program: the toolkit is started once, with a test application object, before
// the tests run, and cleaned up after them. The application is a quick-help one, so its event
// filter sees every event of every test.
#include "wxml/tests/gui/gui_harness.h"

#include "wxml/qhelpapp.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/toplevel.h>

#include <vector>

namespace Dunmere::Testing::IMPL {
void InstallHarness();
}

namespace {

class CGuiTestApp : public Dunmere::wxML::CWxQHelpApp {
public:
    bool OnInit() override { return true; } // the toolkit's own parser would refuse gtest's options
};

// Every test leaves no window and no expected dialog behind.
class CLeftovers : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        using namespace Dunmere::Testing;
        EXPECT_EQ(DialogAnswers().TakeUnanswered(), 0u) << "expected dialogs that never came";
        DialogAnswers().ClearAnswered();
        std::vector<wxWindow*> tops(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
        for (wxWindow* top : tops) top->Destroy();
        PumpEvents(0);
    }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new CGuiTestApp);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "the toolkit cannot start: no display?\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    Dunmere::Testing::IMPL::InstallHarness();
    testing::UnitTest::GetInstance()->listeners().Append(new CLeftovers);
    // The tests run inside one active event loop, so pending events can be dispatched.
    int result = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
