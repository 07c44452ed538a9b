// The main of the GUI test programs: GoogleTest first, then the toolkit with an event
// loop that the cases pump. A toolkit assertion fails the running case instead of
// opening a modal box that nobody on the private X server would ever close.
#include <gtest/gtest.h>

#include <cstdio>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

namespace {

class TestApp : public wxApp {
public:
    // The toolkit's own command-line parsing would refuse GoogleTest's options.
    bool OnInit() override { return true; }
};

void fail_on_assert(const wxString& file, int line, const wxString& function, const wxString& condition,
                    const wxString& message) {
    ADD_FAILURE_AT(file.utf8_str().data(), line) << "wx assertion in " << function.utf8_str().data() << ": "
                                                 << condition.utf8_str().data() << " " << message.utf8_str().data();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "gui tests: the toolkit could not start (no X display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxSetAssertHandler(fail_on_assert);
    int status = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        status = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
