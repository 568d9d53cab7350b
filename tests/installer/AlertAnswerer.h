// Answers the application's modal alerts (real QMessageBoxes) from a script,
// in-process: whenever an alert is up, it records what the alert shows and
// clicks the button of the next scripted response (1000 first button, 1001
// second...), or closes the alert for Alert::dismissedReturn (0). An alert
// beyond the script gets its first button, and shows up in seen() for the test
// to notice.
//
// Main thread only; lives while the application runs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <deque>
#include <string>
#include <vector>

namespace lmt::test {

struct SeenAlert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

class AlertAnswerer {
public:
    explicit AlertAnswerer(std::deque<int> responses) : responses_(std::move(responses)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answerIfUp(); });
        timer_.start(5);
    }

    const std::vector<SeenAlert>& seen() const { return seen_; }

private:
    void answerIfUp() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        SeenAlert alert{box->text().toStdString(), box->informativeText().toStdString(), {}};
        QList<QAbstractButton*> buttons = box->buttons();
        for (auto* button : buttons)
            alert.buttons.push_back(button->text().toStdString());
        seen_.push_back(alert);
        int response = 1000;
        if (!responses_.empty()) {
            response = responses_.front();
            responses_.pop_front();
        }
        int index = response - 1000;
        if (index >= 0 && index < buttons.size())
            buttons[index]->click();
        else if (response == 0)
            box->close();
    }

    QTimer timer_;
    std::deque<int> responses_;
    std::vector<SeenAlert> seen_;
};

} // namespace lmt::test
