/*
 * Paints a list button from seven images with an icon, a name and a detail text. Setters store
 * their value and schedule a paint; the paint picks the background, lays the texts out from the
 * right edge leftwards, and draws icon and focus mark last. The first image gives the button its
 * size.
 */
#include "ui/GameListButton.h"

#include "ui/FocusMark.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

GameListButton::GameListButton(const int (&imageIds)[7], QWidget* parent)
    : PressableWidget(parent), textFont_(MakeCellHeightFont(17)), detailFont_(MakeCellHeightFont(14))
{
    for (int i = 0; i < 7; ++i)
        images_[i] = LoadSkinImage(imageIds[i]).image;
    imageWidth_ = images_[0].width();
    imageHeight_ = images_[0].height();
    resize(imageWidth_, imageHeight_);
}

void GameListButton::SetIcon(const QString& iconPath, const QString& name)
{
    ImageLoader loader;
    // When loading fails the previous icon stays, while the name below changes regardless.
    if (loader.LoadFile(iconPath, kImagePng)) {
        loader.SetTransparentColor(0xFF00FF);
        icon_ = loader.GetBitmap().image;
        iconLoaded_ = true;
    }
    text_ = name;
    update();
}

void GameListButton::SetText(const QString& name)
{
    text_ = name;
    update();
}

void GameListButton::SetDetailText(const QString& text)
{
    detailText_ = text;
    update();
}

void GameListButton::SetTextFont(int height)
{
    textFont_ = MakeCellHeightFont(height);
    update();
}

void GameListButton::SetDetailFont(int height)
{
    detailFont_ = MakeCellHeightFont(height);
    update();
}

void GameListButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Clamping keeps the index inside its group of three: images 0 to 2 unselected, 3 to 5
    // selected, so selected with state 1 takes image 4. notInstalled overrides both with image 6.
    const int state = std::clamp(State(), 0, 2);
    const QImage& image = notInstalled ? images_[6] : images_[selected ? 3 + state : state];
    painter.drawImage(0, 0, image);

    // The detail text ends kTextMargin pixels before the arrow; the name ends as far before the
    // detail text, or at the arrow when there is none (a long name is elided there).
    const int bandRight = imageWidth_ - kArrowWidth;
    const bool showDetail = !selected && !detailText_.isEmpty();
    // For example, an image 300 wide with an arrow of 40, a margin of 8 and a detail text of 50
    // gives detailRight 252 and nameRight 194.
    const int detailRight = bandRight - kTextMargin;
    const int detailWidth = showDetail ? QFontMetrics(detailFont_).horizontalAdvance(detailText_) : 0;
    const int nameRight = showDetail ? detailRight - detailWidth - kTextMargin : bandRight;

    if (!text_.isEmpty()) {
        const ColorRef fill = notInstalled ? 0x000000 : selected ? 0x131313 : 0x2D2927;
        // Covers the image from the left edge up to the arrow, icon area included, so the icon has
        // to be drawn after it. Without a name the image stays uncovered.
        painter.fillRect(QRect(0, 0, bandRight, imageHeight_), ColorRefToQColor(fill));
        // Set before eliding, because painter.fontMetrics() measures with the painter's current
        // font.
        painter.setFont(textFont_);
        painter.setPen(ColorRefToQColor(textColor));
        const QRect nameRect(kNameLeft, 0, std::max(0, nameRight - kNameLeft), height());
        const QString name = painter.fontMetrics().elidedText(text_, Qt::ElideRight, nameRect.width());
        painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    }

    if (showDetail) {
        painter.setFont(detailFont_);
        painter.setPen(ColorRefToQColor(detailColor));
        QRect detail = rect();
        // Taking 7 pixels off the top moves the vertical centre down by about half of that, so the
        // detail text sits slightly lower than the name.
        detail.setTop(detail.top() + 7);
        detail.setRight(detailRight - 1);  // QRect's right is its last pixel column
        painter.drawText(detail, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, detailText_);
    }

    if (iconLoaded_)
        painter.drawImage(7, 5, icon_);
    if (hasFocus())
        DrawFocusMark(painter, rect());
}
