/*
 * Feeds the first assistant screen's list and drives the screen's life on screen. RowsModel asks
 * the screen for row count, row object and height on every call, so the list always mirrors
 * status(), and RowDelegate paints each row; reload() after a change makes the view ask again.
 * injectDependencies stores the engine, takes a first sorted snapshot of the clashing applications
 * and starts the asynchronous item collection. refresh() re-reads the running applications,
 * updates the text and list, and tells the coordinator the state changed. injectDependencies,
 * viewWillAppear and performContinue need the screen to be owned by a shared_ptr already.
 */
#include "uninstaller/ui/InitialWelcomeAssistantStep.h"

#include "ui_InitialWelcomeAssistantStep.h"

#include "platform/workspace/Workspace.h"
#include "uninstaller/engine/RunningApplicationDisplayName.h"
#include "uninstaller/engine/Uninstaller.h"
#include "uninstaller/ui/Localized.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace lmt {
namespace {

// The row's display text; the empty monostate row gives an empty string.
QString rowName(const InitialWelcomeAssistantStep::RowObject& row) {
    if (auto* item = std::get_if<std::shared_ptr<const UninstallableItem>>(&row))
        return QString::fromStdString((*item)->displayName());
    if (auto* application = std::get_if<RunningApplication>(&row))
        return QString::fromStdString(displayName(*application));
    return {};
}

// The item's own icon, or for a running application its bundle icon, falling back to the
// workspace's generic application-bundle icon when it has none.
std::optional<std::filesystem::path>
rowIconFile(const InitialWelcomeAssistantStep::RowObject& row) {
    if (auto* item = std::get_if<std::shared_ptr<const UninstallableItem>>(&row))
        return (*item)->icon();
    if (auto* application = std::get_if<RunningApplication>(&row)) {
        if (application->icon)
            return application->icon;
        return Workspace::shared().iconForFileType(Workspace::applicationBundleType);
    }
    return std::nullopt;
}

} // namespace

// The list's rows, asked of the screen every time the view needs them.
class InitialWelcomeAssistantStep::RowsModel : public QAbstractListModel {
public:
    // Keeps no row data of its own, only the icon cache; every answer comes from the screen it
    // refers to.
    RowsModel(InitialWelcomeAssistantStep& step, QObject* parent)
        : QAbstractListModel(parent), step_(step) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : step_.numberOfRows();
    }

    // Each role asks the screen again rather than caching, so a row changes meaning as soon as
    // status() does, from the quit list to the removal list.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return rowName(step_.objectValue(index.row()));
        case Qt::DecorationRole:
            return icon(rowIconFile(step_.objectValue(index.row())));
        case Qt::SizeHintRole:
            // Width -1 leaves the width to the view; the height is rowHeight, 66.
            return QSize(-1, int(step_.heightOfRow(index.row())));
        default:
            return {};
        }
    }

    // Rows are enabled but never selectable, as shouldSelectRow returns false for every row.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = Qt::ItemIsEnabled;
        if (step_.shouldSelectRow(index.row()))
            flags |= Qt::ItemIsSelectable;
        return flags;
    }

    // An empty reset: the data has already changed in the screen, so this only makes attached
    // views drop and re-query every row.
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    // Loads each icon file once and keeps it keyed by path for the model's lifetime; mutable
    // because data() is const. No file gives a null icon, which the delegate skips.
    QIcon icon(const std::optional<std::filesystem::path>& file) const {
        if (!file)
            return {};
        QString path = QString::fromStdString(file->string());
        auto cached = icons_.find(path);
        if (cached == icons_.end())
            cached = icons_.insert(path, QIcon(path));
        return *cached;
    }

    InitialWelcomeAssistantStep& step_;
    mutable QHash<QString, QIcon> icons_;
};

// A row: the icon, then the name, centred vertically, with a hairline below.
class InitialWelcomeAssistantStep::RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // For a 66-point row the 40-point icon starts 14 in and (66 - 40) / 2 = 13 down, so it is
        // centred; the text starts at 14 + 40 + 12 = 66 from the left and stops 14 short of the
        // right edge.
        const QRect row = option.rect;
        const int iconSide = 40;
        const int margin = 14;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        QRect iconRect(row.left() + margin, row.top() + (row.height() - iconSide) / 2, iconSide,
                       iconSide);
        if (!icon.isNull())
            icon.paint(painter, iconRect);
        QRect textRect = row.adjusted(margin + iconSide + 12, 0, -margin, 0);
        QFont font = option.font;
        // The name is drawn 10% larger than the view's font, on one line, elided at the right.
        font.setPointSizeF(font.pointSizeF() * 1.1);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                                        textRect.width()));
        // The hairline goes under every row but the last; a zero-width pen is a cosmetic one-pixel
        // line, and the half-pixel offset places it on pixel centres.
        if (index.row() + 1 < index.model()->rowCount()) {
            QColor line = option.palette.color(QPalette::Mid);
            line.setAlphaF(0.35f);
            painter->setPen(QPen(line, 0));
            painter->drawLine(QPointF(textRect.left(), row.bottom() + 0.5),
                              QPointF(row.right(), row.bottom() + 0.5));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {option.rect.width(), index.data(Qt::SizeHintRole).toSize().height()};
    }
};

InitialWelcomeAssistantStep::InitialWelcomeAssistantStep()
    : customContinueButtonTitle_(localizedString("UninstallButtonTitle")) {}

InitialWelcomeAssistantStep::~InitialWelcomeAssistantStep() = default;

// Builds the form, then attaches the model and the delegate, both parented to the view.
QWidget* InitialWelcomeAssistantStep::loadView() {
    auto* view = new QWidget;
    ui_ = std::make_unique<Ui::InitialWelcomeAssistantStep>();
    ui_->setupUi(view);
    rowsModel_ = new RowsModel(*this, view);
    ui_->uninstallItemsTableView->setModel(rowsModel_);
    ui_->uninstallItemsTableView->setItemDelegate(new RowDelegate(view));
    return view;
}

// Clashing applications block Continue even once ignoreClashingApps is set, and Continue stays off
// while the item list is pending or empty.
bool InitialWelcomeAssistantStep::canContinue() const {
    return clashingApps_.empty() && !itemsToUninstall_.empty();
}

// Order matters: running clashing applications win over a finished check, but after
// performContinue has set ignoreClashingApps they no longer force appsMustQuit.
InitialWelcomeAssistantStep::Status InitialWelcomeAssistantStep::status() const {
    if (!clashingApps_.empty() && !uninstaller_->ignoreClashingApps())
        return Status::appsMustQuit;
    if (hasFinishedExtensionCheck_)
        return Status::ready;
    return Status::checking;
}

// While checking, the list is empty.
int InitialWelcomeAssistantStep::numberOfRows() const {
    switch (status()) {
    case Status::appsMustQuit:
        return int(clashingApps_.size());
    case Status::ready:
        return int(itemsToUninstall_.size());
    case Status::checking:
        return 0;
    }
    return 0;
}

// Switches on the same status() as numberOfRows, so counts and objects agree as long as the fields
// don't change between the view's calls; at() throws for a row past the end.
InitialWelcomeAssistantStep::RowObject InitialWelcomeAssistantStep::objectValue(int row) const {
    switch (status()) {
    case Status::appsMustQuit:
        return clashingApps_.at(size_t(row));
    case Status::ready:
        return itemsToUninstall_.at(size_t(row));
    case Status::checking:
        return std::monostate{};
    }
    return std::monostate{};
}

// Sorted by display name; stable, so applications with equal names keep the engine's order.
std::vector<RunningApplication> InitialWelcomeAssistantStep::sortedClashingApps() const {
    auto applications = uninstaller_->runningClashingApps();
    std::stable_sort(applications.begin(), applications.end(),
                     [](const RunningApplication& a, const RunningApplication& b) {
                         return displayName(a) < displayName(b);
                     });
    return applications;
}

// The first clashing-application snapshot is taken at once, so status() is meaningful before the
// view loads. The weak pointer lets the engine's list arrive after the screen is gone without
// touching it.
void InitialWelcomeAssistantStep::injectDependencies(DependencyProvider& dependencyProvider) {
    uninstaller_ = dependencyProvider.uninstaller();
    clashingApps_ = sortedClashingApps();
    std::weak_ptr<InitialWelcomeAssistantStep> weakSelf =
        std::static_pointer_cast<InitialWelcomeAssistantStep>(shared_from_this());
    uninstaller_->collectItemsToUninstall([weakSelf](UninstallableItems items) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // Only here does the list count as arrived; from now on status() can report ready.
        self->itemsToUninstall_ = std::move(items);
        self->hasFinishedExtensionCheck_ = true;
        self->refresh();
        self->notifyStateChange();
    });
}

// Re-sorts the running clashing applications on every call, so quitting one elsewhere updates the
// list. Example: ready with an empty item list shows the nothing-to-remove text and hides the
// list; while checking, the welcome text shows over an empty list.
void InitialWelcomeAssistantStep::refresh() {
    clashingApps_ = sortedClashingApps();
    if (isViewLoaded()) {
        const char* message = "UninstallWelcomeMessage";
        bool showList = true;
        if (status() == Status::appsMustQuit) {
            message = "UninstallQuitAppsMessage";
        } else if (status() == Status::ready && itemsToUninstall_.empty()) {
            message = "NothingToRemoveMessage";
            showList = false;
        }
        ui_->uninstallStatusLabel->setText(localizedQString(message));
        ui_->uninstallItemsTableViewContainer->setVisible(showList);
        rowsModel_->reload();
    }
    // Sent even when the view isn't loaded, so the coordinator's buttons follow canContinue().
    notifyStateChange();
}

// Refreshes first so the screen is current before it shows, then watches running applications; the
// weak pointer keeps the observation from holding the screen alive.
void InitialWelcomeAssistantStep::viewWillAppear() {
    refresh();
    std::weak_ptr<InitialWelcomeAssistantStep> weakSelf =
        std::static_pointer_cast<InitialWelcomeAssistantStep>(shared_from_this());
    workspaceObservation_ = Workspace::shared().observeRunningApplications([weakSelf] {
        if (auto self = weakSelf.lock())
            self->refresh();
    });
}

// Invalidates before dropping the reference, so no later notice calls refresh while the screen is
// off screen.
void InitialWelcomeAssistantStep::viewDidDisappear() {
    if (workspaceObservation_)
        workspaceObservation_->invalidate();
    workspaceObservation_.reset();
}

void InitialWelcomeAssistantStep::setBusy(bool busy) {
    // Returning when the indicator already matches keeps override-cursor sets and restores paired,
    // since Qt stacks override cursors.
    if (!isViewLoaded() || ui_->busyIndicator->isAnimating() == busy)
        return;
    // The removal may hold the main thread while it waits for its tools: the
    // bar is painted, and the wait cursor set, before it does. The bar's place
    // is kept while it is stopped, so the list does not move.
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ui_->busyIndicator->startAnimation();
    } else {
        ui_->busyIndicator->stopAnimation();
        QApplication::restoreOverrideCursor();
    }
}

void InitialWelcomeAssistantStep::performContinue(std::function<void()> completion) {
    // Set before the removal so status() stops reporting appsMustQuit during and after it.
    uninstaller_->setIgnoreClashingApps(true);
    setBusy(true);
    // A strong reference: the screen stays alive until the engine reports, so the result can be
    // stored.
    auto self = std::static_pointer_cast<InitialWelcomeAssistantStep>(shared_from_this());
    uninstaller_->uninstall(itemsToUninstall_,
                            [self, completion = std::move(completion)](UninstallResult result) {
                                // Stored before completion runs, because the coordinator then
                                // reads currentContext() to hand the outcome to the next screen.
                                self->currentContext_ = std::move(result);
                                self->setBusy(false);
                                completion();
                            });
}

} // namespace lmt
