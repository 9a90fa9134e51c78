#pragma once
// SkinnedDialog: the base of the borderless skinned dialogs. The window takes the size of its
// background skin image (or `fallbackSize` when the image is missing), paints it with its colour
// key over the key colour, and is dragged by a press anywhere on it that moves a few pixels with the
// button down (WindowDrag: a tap moves nothing). Enter runs accept() (by default
// the end with kIdOk), Escape and closing it end it with kIdCancel (the answers of the engine
// seam's message box). Shown without a place of its own (no move() before it is shown), it is
// centred on its parent's window and kept on the screen (WindowPlacement). Tab goes through its
// controls in the order they stand on the screen (OrderTabByPosition, at each showing); a dialog
// gives the control that has the focus when it opens the focus itself.
// UI thread only.
#include "ui/ColorRef.h"
#include "ui/WindowDrag.h"

#include <QDialog>
#include <QImage>

class SkinnedDialog : public QDialog {
    Q_OBJECT
public:
    SkinnedDialog(int backgroundId, ColorRef backgroundKey, QSize fallbackSize, QWidget* parent = nullptr);

    int BackgroundWidth() const { return width(); }
    int BackgroundHeight() const { return height(); }

    void setVisible(bool visible) override;

public slots:
    void accept() override;
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage background_;
    ColorRef backgroundKey_;
    WindowDrag drag_;
    // This window placed itself at its last showing (a caller's move() is left alone).
    bool centredOnParent_ = false;
};
