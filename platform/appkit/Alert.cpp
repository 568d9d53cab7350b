#include "platform/appkit/Alert.h"

#include "platform/appkit/AlertScript.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace lmt {
namespace {

// A message box that Escape and the window's close button end without any of
// its buttons. (Qt's own lets them press an "escape button", and ignores both
// when it finds none.)
class DismissibleMessageBox : public QMessageBox {
protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        reject();
    }
};

} // namespace

int Alert::runModal() {
    if (auto scripted = AlertScript::answer(*this))
        return *scripted;
    DismissibleMessageBox box;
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
    if (clicked == buttons.end())
        return dismissedReturn;
    return firstButtonReturn + static_cast<int>(clicked - buttons.begin());
}

} // namespace lmt
