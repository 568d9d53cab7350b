// Where the assistant's end goes: the application delegate adopts this and ends
// the application either way. Called on the main thread; held weakly by the
// assistant's view controller.
#pragma once

namespace lmt {

class SetupAssistantUIDelegate {
public:
    virtual ~SetupAssistantUIDelegate() = default;
    virtual void setupAssistantDidCancel() = 0;
    virtual void setupAssistantDidComplete() = 0;
};

} // namespace lmt
