// Alerts answered without a person, for tests that run whole programs (and the
// programs those start), where no one can click.
//
// When LMT_ALERT_SCRIPT names a file, no alert is shown: each one takes the
// first line of that file away and answers with the response code written there
// (1000 for the first button, 1001 for the second...). An alert finding the
// file empty answers with its first button. Processes take turns on the file
// (an exclusive lock), so one script serves a chain of programs in the order
// their alerts come up.
//
// When LMT_ALERT_TRANSCRIPT names a file, each alert answered so appends one
// line to it: the program's name, the message text, the informative text, the
// button titles joined by "|", and the response, separated by tabs (a tab or
// line break inside a text is written as \t or \n).
//
// Called by Alert::runModal() on the main thread.
#pragma once

#include <optional>

namespace lmt {

class Alert;

class AlertScript {
public:
    // The scripted response, or none when no script is set (show the alert).
    static std::optional<int> answer(const Alert& alert);
};

} // namespace lmt
