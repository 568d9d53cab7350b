// A modal alert: a title, an informative text and buttons, shown as a
// QMessageBox over the whole application.
//
// Made and run on the main thread. runModal() returns when the user answers,
// with the platform's response codes: the first button added answers 1000
// (firstButtonReturn), the second 1001, the third 1002, and so on. The first
// button is the default one (Return). Escape and the window's close button
// dismiss the alert without pressing any button: it answers dismissedReturn.
// An alert given no button gets an OK one. Tests of whole programs answer
// alerts through the environment (AlertScript).
#pragma once

#include <string>
#include <vector>

namespace lmt {

class Alert {
public:
    static constexpr int firstButtonReturn = 1000;
    static constexpr int secondButtonReturn = 1001;
    static constexpr int thirdButtonReturn = 1002;
    // No button pressed: Escape, or the window closed by the window manager.
    static constexpr int dismissedReturn = 0;

    void setMessageText(std::string text) { messageText_ = std::move(text); }
    void setInformativeText(std::string text) { informativeText_ = std::move(text); }
    void addButton(std::string title) { buttonTitles_.push_back(std::move(title)); }

    const std::string& messageText() const { return messageText_; }
    const std::string& informativeText() const { return informativeText_; }
    const std::vector<std::string>& buttonTitles() const { return buttonTitles_; }

    // Shows the alert and waits for the answer; the event loop (and with it the
    // main run loop) keeps running meanwhile.
    int runModal();

private:
    std::string messageText_;
    std::string informativeText_;
    std::vector<std::string> buttonTitles_;
};

} // namespace lmt
