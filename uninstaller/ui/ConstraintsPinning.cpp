#include "uninstaller/ui/ConstraintsPinning.h"

#include <QGridLayout>
#include <QWidget>

namespace lmt {

QLayout* constraintsPinning(QWidget* view, const QMargins& insets) {
    auto* layout = new QGridLayout;
    layout->setContentsMargins(insets);
    layout->setSpacing(0);
    layout->addWidget(view, 0, 0);
    return layout;
}

void pinToContainer(QWidget* view, QWidget* container, const QMargins& insets) {
    // A layout keeps no widget alive: deleting the old one leaves its views alone.
    delete container->layout();
    container->setLayout(constraintsPinning(view, insets));
}

} // namespace lmt
