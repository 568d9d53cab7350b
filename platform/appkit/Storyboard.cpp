/*
 * Keeps a process-wide map from name to Scenes. named() builds a new Storyboard on each call,
 * holding its own copy of the scenes. Instantiation looks the identifier up in that copy and calls
 * its factory with the storyboard, stopping the program through fatalError when the scene is
 * missing or its factory returns null.
 */
#include "platform/appkit/Storyboard.h"

#include "platform/foundation/SystemLog.h"

namespace lmt {
namespace {

std::map<std::string, Storyboard::Scenes>& registry() {
    static std::map<std::string, Storyboard::Scenes> storyboards;
    return storyboards;
}

} // namespace

Storyboard::Storyboard(std::string name, Scenes scenes)
    : name_(std::move(name)), scenes_(std::move(scenes)) {}

void Storyboard::registerStoryboard(const std::string& name, Scenes scenes) {
    // operator[] inserts or overwrites, so storyboards opened earlier keep their own copy of the
    // old scenes.
    registry()[name] = std::move(scenes);
}

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name) {
    auto found = registry().find(name);
    if (found == registry().end())
        return nullptr;
    return std::make_shared<Storyboard>(name, found->second);
}

std::shared_ptr<Responder> Storyboard::instantiateInitialController() const {
    if (scenes_.initialIdentifier.empty())
        fatalError("Storyboard " + name_ + " has no initial scene");
    return instantiateController(scenes_.initialIdentifier);
}

std::shared_ptr<Responder> Storyboard::instantiateController(const std::string& identifier) const {
    auto found = scenes_.factories.find(identifier);
    if (found == scenes_.factories.end())
        fatalError("Storyboard " + name_ + " has no scene with the identifier " + identifier);
    // The factory gets this storyboard, so it can instantiate related scenes from the same set.
    auto controller = found->second(*this);
    if (!controller)
        fatalError("Storyboard " + name_ + " could not make the scene " + identifier);
    return controller;
}

} // namespace lmt
