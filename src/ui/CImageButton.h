#pragma once
// CImageButton: a push button drawn from skin images (normal, hover, pressed and a fourth,
// disabled image) with an optional caption. The caption is a text-table key, looked up at every
// paint (a language change shows at the next repaint), or a plain text; a caption wider than the
// button is cut with an ellipsis and shown whole as the tooltip. clicked() is emitted when a
// press ends with the release inside the button (ImageButtonState).
//
// Owners set the public look members directly after construction and call update().
// UI thread only.
#include "ui/ColorRef.h"
#include "ui/PressableWidget.h"
#include "ui/TextFit.h"

#include <QFont>
#include <QImage>
#include <QString>

class CImageButton : public PressableWidget {
    Q_OBJECT
public:
    // Skin ids of the images; disabledId -1: the normal image serves as the fourth image.
    CImageButton(int normalId, int hoverId, int pressedId, int disabledId = -1, QWidget* parent = nullptr);

    // Caption := the text of `key` (text table), centred; bold font of that cell height.
    void SetText(const std::string& key, int fontHeight);
    // Caption := `text` unchanged, centred; bold font of that cell height.
    void SetSecondText(const QString& text, int fontHeight);
    // As SetSecondText, keeping the font.
    void ReplaceSecondText(const QString& text);
    void SetFontHeight(int fontHeight);
    // Caption left-aligned, its rectangle's left and top moved by (x, y).
    void AlignTextLeft(int x, int y);

    // The caption as drawn now: the key's text, else the plain text.
    QString CaptionText() const;
    // Size of the caption in the caption font (0 x 0 without a caption).
    QSize MeasureCaption() const;
    const QFont& CaptionFont() const { return font_; }
    // The box the caption is drawn in, and the caption as drawn: one line, cut with an ellipsis
    // when wider than the box (the whole caption is then the button's tooltip).
    QRect CaptionBox() const;
    FittedText FittedCaption() const;

    int ImageWidth() const { return imageWidth_; }
    int ImageHeight() const { return imageHeight_; }
    QSize ImageSize() const { return {imageWidth_, imageHeight_}; }

    // 0 centred, 1 left, 2 right; the offsets apply to 1 and 2.
    int textAlign = 0;
    int textOffsetX = 0;
    int textOffsetY = 0;
    bool drawImage = true;
    // A button wider than its images draws them stretched to its width (ends kept, middle
    // stretched); otherwise at their own size.
    bool stretchImage = false;
    ColorRef transparentColor = 0x000000;  // colour key of the state images
    ColorRef textBackColor = 0x000000;     // the caption is drawn with a transparent background
    ColorRef textColor = 0xFFFFFF;
    // Resize the button to its caption + 3 pixels whenever the caption's measured width changes.
    bool autoSize = false;
    bool useFourthImage = false;  // draw the fourth image whatever the state
    bool showOverlay = false;     // draw overlayImage at (7, 5), colour key 0xFF00FF
    QImage overlayImage;
    // Caption size measured at the last paint.
    int textWidth = 0;
    int textHeight = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateToolTip();

    QImage images_[4];  // normal, hover, pressed, fourth
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    std::string textKey_;
    QString plainText_;
    QFont font_;
};
