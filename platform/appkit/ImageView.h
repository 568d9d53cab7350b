// An image view: shows one image, scaled to fit while keeping its proportions,
// centred, sharp at any device pixel ratio. The image can be named in a Designer
// form (property imageName: a file in the main bundle's Resources).
//
// Main thread. A press on it is left to the views behind unless
// mouseDownCanMoveWindow() answers true, in which case the press moves the window.
#pragma once

#include <QIcon>
#include <QWidget>

namespace lmt {

class ImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
public:
    explicit ImageView(QWidget* parent = nullptr);

    void setImage(const QIcon& image);
    const QIcon& image() const { return image_; }

    QString imageName() const { return imageName_; }
    // Loads Resources/<name> of the main bundle; a missing file is a defect of the
    // program's resources and stops it.
    void setImageName(const QString& name);

    virtual bool mouseDownCanMoveWindow() const { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QIcon image_;
    QString imageName_;
};

} // namespace lmt
