/*
 * Gives frameless dialogs their skin, placement, dragging and keyboard answers. setVisible places
 * the window and orders its tabs before QDialog shows it, and mouse events pass through drag_
 * before QDialog's handlers.
 */
#include "ui/SkinnedDialog.h"

#include "engine/EngineSeam.h"
#include "ui/FocusMark.h"
#include "ui/ImageLoader.h"
#include "ui/WindowPlacement.h"

#include <QKeyEvent>
#include <QPainter>

SkinnedDialog::SkinnedDialog(int backgroundId, ColorRef backgroundKey, QSize fallbackSize, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      background_(LoadSkinImage(backgroundId).image),
      backgroundKey_(backgroundKey)
{
    setModal(true);
    setFixedSize(background_.isNull() ? fallbackSize : background_.size());
}

void SkinnedDialog::setVisible(bool visible)
{
    // The toolkit's own placement over a parent sits 40 px above and 10 px left of its centre,
    // room for a window frame these borderless dialogs do not have.
    if (visible && !isVisible() && parentWidget() && (centredOnParent_ || !testAttribute(Qt::WA_Moved))) {
        // A move() sets WA_Moved, so without centredOnParent_ the dialog would seem placed by its
        // caller at the next showing and would not follow a parent that has moved.
        WindowPlacement::MoveCenteredOn(this, parentWidget()->window()->frameGeometry());
        centredOnParent_ = true;
    }
    if (visible && !isVisible())
        OrderTabByPosition(this);
    QDialog::setVisible(visible);
}

void SkinnedDialog::accept() { done(kIdOk); }

// QDialog's close handling calls reject(), so closing the window also answers kIdCancel.
void SkinnedDialog::reject() { done(kIdCancel); }

void SkinnedDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter goes through the virtual accept(), so a subclass can step in. Escape calls done()
    // directly and passes by an overridden reject().
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: accept(); return;
    case Qt::Key_Escape: done(kIdCancel); return;
    default: QDialog::keyPressEvent(event);
    }
}

void SkinnedDialog::mousePressEvent(QMouseEvent* event)
{
    drag_.Press(*event);
    QDialog::mousePressEvent(event);
}

void SkinnedDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!drag_.Move(this, *event))
        QDialog::mouseMoveEvent(event);
}

void SkinnedDialog::mouseReleaseEvent(QMouseEvent* event)
{
    drag_.Cancel();
    QDialog::mouseReleaseEvent(event);
}

void SkinnedDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Laid down first, so pixels skipped as transparent have a solid colour under them.
    painter.fillRect(rect(), ColorRefToQColor(backgroundKey_));
    DrawTransparent(painter, 0, 0, background_, backgroundKey_);
}
