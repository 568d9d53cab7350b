// A screen of the setup assistant, as the coordinator sees it.
//
// Screens are view controllers made by the coordinator from a storyboard scene,
// on the main thread, and held by it while they belong to the current step. The
// coordinator is each screen's delegate (held weakly); the screen tells it when
// any of canGoBack, customBackButtonTitle, canContinue or customContinueButtonTitle
// may have changed. Everything runs on the main thread except the completion of
// performContinue, which may be called from any thread.
#pragma once

#include "platform/appkit/ViewController.h"
#include "uninstaller/ui/DependencyProvider.h"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lmt {

class AssistantViewControllerDelegate {
public:
    virtual ~AssistantViewControllerDelegate() = default;
    virtual void assistantViewControllerDidChangeState() = 0;
};

class AssistantViewController : public ViewController, public DepedencyClient {
public:
    // Every screen class also provides
    //   static std::string storyboardIdentifier();
    // the identifier of its scene in the storyboard.

    virtual bool canGoBack() const = 0;
    // The Back button's title when it goes back; none means the default title.
    virtual std::optional<std::string> customBackButtonTitle() const = 0;
    virtual bool canContinue() const = 0;
    // The Continue button's title when it goes on; none means the default title.
    virtual std::optional<std::string> customContinueButtonTitle() const = 0;

    std::shared_ptr<AssistantViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AssistantViewControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // What this screen hands to the next one going forward (empty: nothing).
    virtual std::any currentContext() const = 0;
    // The previous screen's currentContext, given just before this screen becomes
    // current going forward.
    virtual void receiveContext(std::any context) = 0;
    // A screen that answers true is passed over and never shown.
    virtual bool shouldSkip() const = 0;
    // Does what Continue means on this screen, then calls the completion exactly
    // once, from any thread, at any later time (or at once).
    virtual void performContinue(std::function<void()> completion) = 0;

protected:
    // Tells the delegate, if any, that the button values may have changed.
    void notifyStateChange() const {
        if (auto delegate = delegate_.lock())
            delegate->assistantViewControllerDidChangeState();
    }

private:
    std::weak_ptr<AssistantViewControllerDelegate> delegate_;
};

// A screen class, as a step lists it: known by its storyboard identifier.
struct AssistantViewControllerType {
    std::string storyboardIdentifier;

    template <class Screen> static AssistantViewControllerType of() {
        return {Screen::storyboardIdentifier()};
    }
    bool operator==(const AssistantViewControllerType&) const = default;
};

} // namespace lmt
