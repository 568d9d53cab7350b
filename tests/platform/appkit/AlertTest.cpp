/*
 * Drives real modal Alert boxes from inside their own event loop. A zero-delay timer queued before
 * runModal fires once the QMessageBox is the active modal widget, records what it shows and clicks
 * or dismisses it. The tests check three things: buttons answer firstButtonReturn,
 * secondButtonReturn and thirdButtonReturn in the order they were added; Escape and closing give
 * dismissedReturn; an alert with no buttons gets an OK.
 */
#include "platform/appkit/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace lmt {
namespace {

struct SeenAlert {
    QString text;
    QString informativeText;
    QStringList buttonTitles;
};

// Once the alert is up, records what it shows and presses the button with the title.
void answerAlert(SeenAlert& seen, const QString& buttonTitle) {
    // The timer has to be armed before runModal, because runModal blocks; the zero delay lets it
    // run inside the modal loop once the box is up. seen is captured by reference, so it must
    // outlive the alert.
    QTimer::singleShot(0, [&seen, buttonTitle] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        // Titles are collected in the box's button order, which the tests compare with the order
        // of the addButton calls.
        for (auto* button : box->buttons())
            seen.buttonTitles << button->text();
        // Clicks the button whose title matches; the titles in these tests differ, so exactly one
        // is pressed.
        for (auto* button : box->buttons()) {
            if (button->text() == buttonTitle)
                button->click();
        }
    });
}

// Each case builds a fresh alert, so no state carries from one runModal to the next.
Alert threeButtonAlert() {
    Alert alert;
    alert.setMessageText("Move the uninstaller?");
    alert.setInformativeText("It must run from the Applications folder.");
    alert.addButton("Cancel");
    alert.addButton("Move");
    alert.addButton("Later");
    return alert;
}

TEST(AlertTest, EachButtonAnswersItsPositionFrom1000) {
    const std::vector<std::pair<QString, int>> cases = {
        {"Cancel", Alert::firstButtonReturn},
        {"Move", Alert::secondButtonReturn},
        {"Later", Alert::thirdButtonReturn},
    };
    // Every iteration arms its own timer just before its own runModal, so no timer fires during
    // another case's alert.
    for (const auto& [title, expected] : cases) {
        SeenAlert seen;
        answerAlert(seen, title);
        Alert alert = threeButtonAlert();
        EXPECT_EQ(alert.runModal(), expected) << title.toStdString();
        EXPECT_EQ(seen.text, "Move the uninstaller?");
        EXPECT_EQ(seen.informativeText, "It must run from the Applications folder.");
        EXPECT_EQ(seen.buttonTitles, (QStringList{"Cancel", "Move", "Later"}));
    }
}

// Escape and the window's close button press no button, whichever the alert has.
TEST(AlertTest, EscapeAndCloseAnswerThatNoButtonWasPressed) {
    const std::vector<std::pair<const char*, std::function<void(QMessageBox*)>>> ways = {
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"close", [](QMessageBox* box) { box->close(); }},
    };
    for (const auto& [way, dismiss] : ways) {
        // Each way of dismissing is tried with one and with two buttons; in both the answer must
        // be dismissedReturn, not any button's value.
        for (int buttons : {1, 2}) {
            bool shown = false;
            // dismiss is copied into the lambda by an init-capture. shown proves the timer reached
            // a modal box before runModal returned.
            QTimer::singleShot(0, [&, dismiss = dismiss] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                shown = true;
                dismiss(box);
            });
            Alert alert;
            alert.setMessageText("Move the uninstaller?");
            alert.addButton("Cancel");
            if (buttons == 2)
                alert.addButton("Move");
            EXPECT_EQ(alert.runModal(), Alert::dismissedReturn) << way << ", " << buttons;
            EXPECT_TRUE(shown);
        }
    }
}

TEST(AlertTest, AnAlertWithoutButtonsGetsOk) {
    SeenAlert seen;
    answerAlert(seen, "OK");
    Alert alert;
    alert.setMessageText("Done");
    // No addButton call was made, yet the box shows a single OK button, and pressing it answers as
    // the first button.
    EXPECT_EQ(alert.runModal(), Alert::firstButtonReturn);
    EXPECT_EQ(seen.buttonTitles, QStringList{"OK"});
}

} // namespace
} // namespace lmt
