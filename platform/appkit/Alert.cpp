#include "platform/appkit/Alert.h"

#include "platform/appkit/AlertScript.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace lmt {

int Alert::runModal() {
    if (auto scripted = AlertScript::answer(*this))
        return *scripted;
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(QString::fromStdString(messageText_));
    // The title stands out from the informative text, as a heading.
    box.setStyleSheet("QLabel#qt_msgbox_label { font-weight: bold; }");
    box.setInformativeText(QString::fromStdString(informativeText_));
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        box.setIconPixmap(icon.pixmap(64, 64));
    std::vector<QAbstractButton*> buttons;
    for (const auto& title : buttonTitles_)
        buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
    if (buttons.empty())
        buttons.push_back(box.addButton(QMessageBox::Ok));
    if (auto* first = qobject_cast<QPushButton*>(buttons.front()))
        box.setDefaultButton(first);
    box.exec();
    auto clicked = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return firstButtonReturn + static_cast<int>(clicked - buttons.begin());
}

} // namespace lmt
