/*
 * Draws a button from skin images and keeps its caption, tooltip and size in step. The setters
 * store caption or font, refresh the tooltip and ask for a repaint; paintEvent then picks the
 * image, fits the caption into CaptionBox and draws it. A caption is either a text key or plain
 * text, and setting one clears the other. Setting a caption also resets alignment and offsets, so
 * AlignTextLeft has to come after it.
 */
#include "ui/CImageButton.h"

#include "core/TextTable.h"
#include "ui/FocusMark.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

CImageButton::CImageButton(int normalId, int hoverId, int pressedId, int disabledId, QWidget* parent)
    : PressableWidget(parent), font_(MakeCellHeightFont(12))
{
    const int ids[4] = {normalId, hoverId, pressedId, disabledId == -1 ? normalId : disabledId};
    for (int i = 0; i < 4; ++i)
        images_[i] = LoadSkinImage(ids[i]).image;
    // The normal image alone gives the reported image size and the button's initial size.
    imageWidth_ = images_[0].width();
    imageHeight_ = images_[0].height();
    setAttribute(Qt::WA_Hover, false);
    resize(imageWidth_, imageHeight_);
}

void CImageButton::SetText(const std::string& key, int fontHeight)
{
    textKey_ = key;
    plainText_.clear();
    textAlign = 0;
    textOffsetX = textOffsetY = 0;
    font_ = MakeCellHeightFont(fontHeight);
    UpdateToolTip();
    update();
}

void CImageButton::SetSecondText(const QString& text, int fontHeight)
{
    // The font goes first, because ReplaceSecondText measures the caption with it for the tooltip.
    font_ = MakeCellHeightFont(fontHeight);
    ReplaceSecondText(text);
}

void CImageButton::ReplaceSecondText(const QString& text)
{
    plainText_ = text;
    textKey_.clear();
    textAlign = 0;
    textOffsetX = textOffsetY = 0;
    UpdateToolTip();
    update();
}

void CImageButton::SetFontHeight(int fontHeight)
{
    font_ = MakeCellHeightFont(fontHeight);
    UpdateToolTip();
    update();
}

void CImageButton::AlignTextLeft(int x, int y)
{
    textAlign = 1;
    textOffsetX = x;
    textOffsetY = y;
    UpdateToolTip();
    update();
}

QString CImageButton::CaptionText() const
{
    if (!textKey_.empty())
        return QString::fromStdString(TextTable::GetInstance().GetText(textKey_));
    return plainText_;
}

QSize CImageButton::MeasureCaption() const
{
    const QString text = CaptionText();
    if (text.isEmpty())
        return {0, 0};
    const QFontMetrics metrics(font_);
    return {metrics.horizontalAdvance(text), metrics.height()};
}

// The offsets move just the left and top edges, so they narrow the box: at a width of 100,
// textOffsetX 10 leaves 90, while a centred caption gets 94.
QRect CImageButton::CaptionBox() const
{
    QRect box = rect();
    if (textAlign != 0)
        box.adjust(textOffsetX, textOffsetY, 0, 0);
    else
        box.adjust(3, 0, -3, 0);  // a centred caption keeps clear of the button's edges
    return box;
}

FittedText CImageButton::FittedCaption() const
{
    const QRect box = CaptionBox();
    return FitText(CaptionText(), font_, box.width(), box.height(), false);
}

void CImageButton::UpdateToolTip() { SetToolTipWhenCut(this, FittedCaption(), CaptionText()); }

void CImageButton::resizeEvent(QResizeEvent* event)
{
    PressableWidget::resizeEvent(event);
    UpdateToolTip();
}

void CImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The state selects among the first three images; the fourth is reached only through
    // useFourthImage.
    const QImage& image = useFourthImage ? images_[3] : images_[std::clamp(State(), 0, 2)];
    if (drawImage)
        DrawTransparentWide(painter, 0, 0, stretchImage ? width() : imageWidth_, image, transparentColor);

    const QString text = CaptionText();
    if (!text.isEmpty()) {
        painter.setFont(font_);
        painter.setPen(ColorRefToQColor(textColor));
        const Qt::Alignment h = textAlign == 0 ? Qt::AlignHCenter : textAlign == 1 ? Qt::AlignLeft : Qt::AlignRight;
        const FittedText fitted = FittedCaption();
        DrawFittedText(painter, CaptionBox(), h, fitted);
        UpdateToolTip();  // the owner may have changed the look members, the language the text
        const QSize measured = MeasureCaption();
        // Resizing inside a paint does not loop: the measured width depends on caption and font,
        // not on the button's size, so the next paint finds it equal to textWidth. A caption 57
        // wide makes the button 60 wide.
        if (measured.width() != textWidth && autoSize) {
            textWidth = measured.width();
            textHeight = measured.height();
            resize(textWidth + 3, textHeight + 3);
        }
    }

    if (showOverlay)
        DrawTransparent(painter, 7, 5, overlayImage, 0xFF00FF);
    if (hasFocus())
        DrawFocusMark(painter, rect());
}
