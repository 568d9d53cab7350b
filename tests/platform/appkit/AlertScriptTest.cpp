/*
 * Checks that alerts answer from the script file named by LMT_ALERT_SCRIPT instead of showing,
 * taking one line per runModal and leaving the rest in the file. Each scripted alert is appended
 * to the file named by LMT_ALERT_TRANSCRIPT as one tab-separated line: program name, message,
 * informative text, buttons joined by "|" and answer. The fixture points both paths into a
 * temporary folder, and TearDown removes both variables so later tests show real alerts.
 */
#include "platform/appkit/AlertScript.h"

#include "platform/appkit/Alert.h"
#include "tests/support/TemporaryFolder.h"

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace lmt {
namespace {
namespace fs = std::filesystem;

// Reads the whole file into a string, so script and transcript contents can be compared exactly.
std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class AlertScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        script = folder / "answers";
        transcript = folder / "transcript";
    }
    void TearDown() override {
        unsetenv("LMT_ALERT_SCRIPT");
        unsetenv("LMT_ALERT_TRANSCRIPT");
    }

    test::TemporaryFolder folder{"lmt-alert-script"};
    fs::path script, transcript;
};

TEST_F(AlertScriptTest, AlertsTakeTheirAnswersInTurnAndAreWrittenDown) {
    // Two answers, the first line is taken first: 1001 is expected back as secondButtonReturn,
    // then 1000 as firstButtonReturn.
    std::ofstream(script) << "1001\n1000\n";
    setenv("LMT_ALERT_SCRIPT", script.c_str(), 1);
    setenv("LMT_ALERT_TRANSCRIPT", transcript.c_str(), 1);

    Alert question;
    question.setMessageText("Move?");
    question.setInformativeText("Line one\nline\ttwo");
    question.addButton("Cancel");
    question.addButton("Move");
    EXPECT_EQ(question.runModal(), Alert::secondButtonReturn);
    // The used line is removed from the file, so the next runModal takes the one after it.
    EXPECT_EQ(read(script), "1000\n");
    EXPECT_EQ(question.runModal(), Alert::firstButtonReturn);
    // Nothing left: the first button.
    Alert failure;
    failure.setMessageText("Failed");
    failure.addButton("OK");
    EXPECT_EQ(failure.runModal(), Alert::firstButtonReturn);

    std::string program = QCoreApplication::applicationName().toStdString();
    // Newlines and tabs in the texts are written as \n and \t, so each alert stays one
    // tab-separated line. An alert without informative text leaves an empty field between tabs.
    EXPECT_EQ(read(transcript), program + "\tMove?\tLine one\\nline\\ttwo\tCancel|Move\t1001\n" +
                                    program +
                                    "\tMove?\tLine one\\nline\\ttwo\tCancel|Move\t1000\n" +
                                    program + "\tFailed\t\tOK\t1000\n");
}

TEST_F(AlertScriptTest, WithoutAScriptTheAlertIsShown) {
    Alert alert;
    // With no script variable, answer gives nullopt, meaning the alert is to be shown. A
    // transcript variable alone writes nothing.
    EXPECT_EQ(AlertScript::answer(alert), std::nullopt);
    setenv("LMT_ALERT_TRANSCRIPT", transcript.c_str(), 1);
    EXPECT_EQ(AlertScript::answer(alert), std::nullopt);
    EXPECT_FALSE(fs::exists(transcript));
}

} // namespace
} // namespace lmt
