// Pages, controller and test fixture for the web-forms layer's tests. The
// pages act on words sent through their Action field, as the application's
// pages do.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/web/Web.h"
#include "tests/support/WebTestDriver.h"

namespace ks::webtest {

// Written by page show and destroy handlers, read by the tests.
std::vector<std::string>& EventLog();

class TFixtureController : public TIWServerControllerBase {
public:
    TFixtureController();
    void NewSession(TIWApplication& session) override;
};

class TFixtureSession : public TIWUserSessionBase {
public:
    std::string Note = "fresh";
};

// A page whose words exercise the layer (see FixturePages.cpp).
class TMainPage : public TIWAppForm {
public:
    explicit TMainPage(TIWApplication* owner);

    TIWLabel* Greeting;
    TIWEdit* NameEdit;
    TIWButton* SubmitBtn;
    TIWEdit* Action;
    TIWLabel* Counter;
    TIWLabel* ShowCount;
    TIWEdit* DisabledEdit;
    TIWEdit* HiddenEdit;
    TIWRegion* Box;
    TIWLabel* InnerLabel;
    TIWRegion* HiddenBox;
    TIWEdit* InnerEdit;
    TIWCheckBox* Agree;
    TIWComboBox* Choice;
    TIWListbox* Phases;
    TIWButton* DisabledBtn;
    TIWFileUploader* Uploader;
    TIWImage* Picture;
    TIWLabel* CallbackResult;

    int Count = 0;
    int Clicks = 0;  // of SubmitBtn
    int Shows = 0;
    std::atomic<bool> Busy{false}, Overlapped{false};  // "slow" requests running at once
    std::atomic<bool> Renewing{false};                   // "renewSlow" has renewed the id and waits
    std::atomic<bool> Holding{false}, StopHolding{false};  // "hold" runs until StopHolding
    // Where the upload handler puts files: folder and name ("" keeps the browser's).
    std::string UploadFolder, UploadName;
    std::vector<std::string> Uploaded;
    std::vector<std::string> Outcomes;  // "name stored" or "name failed", per file the handler kept

private:
    void OnWord(const std::string& word);
};

class TSecondPage : public TIWAppForm {
public:
    explicit TSecondPage(TIWApplication* owner);
    TIWEdit* Action;
    TIWLabel* Info;
    int Shows = 0;
};

// Starts the layer with the fixture controller and TMainPage as main form
// for each test, and stops it after.
class WebTest : public ::testing::Test {
public:
    // The content folder of the tests (a fresh temporary folder).
    static std::string ContentPath();
    static void WriteFile(const std::string& relativePath, const std::string& content);

protected:
    void SetUp() override;
    void TearDown() override;

    testing::TWebTestDriver browser;
    TMainPage* Main() { return browser.Page<TMainPage>(); }
};

}  // namespace ks::webtest
