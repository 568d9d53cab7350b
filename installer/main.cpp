// Lumetra Skellar Installer: no window of its own; it installs the application
// that carries it, talking to the user through alerts only, and quits.
#include "installer/AppDelegate.h"
#include "platform/appkit/Application.h"

#include <memory>

int main(int argc, char** argv) {
    lmt::Application application(argc, argv);
    auto delegate = std::make_shared<lmt::AppDelegate>();
    application.setDelegate(delegate);
    return application.run();
}
