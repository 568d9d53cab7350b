// The common root of the controllers a storyboard makes (window controllers and
// view controllers), so that a scene can be instantiated without knowing its class.
//
// Controllers are created by a Storyboard on the main thread, owned through
// std::shared_ptr, and used on the main thread only.
#pragma once

#include <memory>

namespace lmt {

class Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder() = default;

protected:
    Responder() = default;
};

} // namespace lmt
