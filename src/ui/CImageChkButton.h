#pragma once
// CImageChkButton: a check box drawn from two skin images (colour key 0x000000) with a caption
// (a text-table key) left of its offsets; a caption wider than the box is cut with an ellipsis and
// shown whole as the tooltip. A click emits clicked(); the box does not change its own
// state: the owner calls SetCheck and repaints. Tab reaches it (a click takes no focus), Space
// while it has the focus clicks it (Enter is left to its dialog), and the focus mark frames its
// box and caption. A press on a disabled box goes nowhere (not to the window behind it).
// UI thread only.
#include "ui/ColorRef.h"
#include "ui/TextFit.h"

#include <QFont>
#include <QImage>
#include <QWidget>

#include <string>

class CImageChkButton : public QWidget {
    Q_OBJECT
public:
    CImageChkButton(int uncheckedId, int checkedId, QWidget* parent = nullptr);

    // previousState := checkState; checkState := state; returns it. No repaint.
    int SetCheck(int state);
    int GetCheck() const { return checkState_; }
    // Caption key and the cell height of its bold font; offsets reset to 0.
    void SetText(const std::string& key, int fontHeight);
    void SetTextOffset(int x, int y);
    // Accepted and ignored: the caption keeps the font of SetText.
    void SetTextFont(int pointSize, const QString& faceName);

    QString CaptionText() const;
    QFont CaptionFont() const;
    QRect CaptionBox() const;
    // The caption as drawn: one line within CaptionBox.
    FittedText FittedCaption() const;

    int ImageWidth() const { return imageWidth_; }
    int ImageHeight() const { return imageHeight_; }

    ColorRef textBackColor = 0x000000;
    ColorRef textColor = 0xFFFFFF;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateToolTip();

    QImage unchecked_;
    QImage checked_;
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    int checkState_ = 0;
    int previousState_ = 0;
    int textOffsetX_ = 0;
    int textOffsetY_ = 0;
    int fontHeight_ = 0;
    std::string textKey_;
};
