// A storyboard: a named set of scenes, each of which makes a controller (with its
// Designer form) on demand, plus the identifier of the initial scene.
//
// A program registers its storyboards once at start-up, on the main thread,
// before any is opened; named() then opens one by name, as a bundle's storyboard
// resource would be. Scenes are instantiated on the main thread. A scene that
// relates to another (a window and its content) instantiates it through the
// storyboard it is given.
#pragma once

#include "platform/appkit/Responder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace lmt {

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    using SceneFactory = std::function<std::shared_ptr<Responder>(const Storyboard&)>;
    struct Scenes {
        std::string initialIdentifier;
        std::map<std::string, SceneFactory> factories;
    };

    // Makes a storyboard available under a name (a later registration replaces it).
    static void registerStoryboard(const std::string& name, Scenes scenes);
    // The storyboard registered under a name; none when there is no such storyboard.
    static std::shared_ptr<Storyboard> named(const std::string& name);

    const std::string& name() const { return name_; }

    // A new controller for the initial scene. A storyboard without one is a
    // defect of the program and stops it.
    std::shared_ptr<Responder> instantiateInitialController() const;
    // A new controller for the scene with the identifier. An unknown identifier is
    // a defect of the program and stops it.
    std::shared_ptr<Responder> instantiateController(const std::string& identifier) const;

    Storyboard(std::string name, Scenes scenes);

private:
    std::string name_;
    Scenes scenes_;
};

} // namespace lmt
