// Lumetra Skellar Uninstaller: the application runs its delegate's launch
// sequence and then the assistant until the user quits it.
#include "platform/appkit/Application.h"
#include "platform/foundation/Bundle.h"
#include "uninstaller/engine/AppDelegate.h"
#include "uninstaller/ui/OnboardingStoryboard.h"

#include <QIcon>

int main(int argc, char** argv) {
    lmt::Application application(argc, argv);
    QApplication::setApplicationDisplayName("Lumetra Skellar Uninstaller");
    if (auto icon = lmt::Bundle::main().resourceNamed("AppIcon.png"))
        QApplication::setWindowIcon(QIcon(QString::fromStdString(icon->string())));
    lmt::registerOnboardingStoryboard();
    auto delegate = lmt::AppDelegate::make();
    application.setDelegate(delegate);
    return application.run();
}
