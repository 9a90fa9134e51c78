#pragma once
// CXColorStatic: a static text on its own background colour. The text is word-wrapped to the lines
// the box has room for and the block centred vertically; with singleLine the text is one line,
// centred vertically. Text that still does not fit ends in an ellipsis and the whole text is the
// tooltip (ui/TextFit.h). Horizontal alignment as the owner sets it (left by default). UI thread only.
#include "ui/ColorRef.h"
#include "ui/TextFit.h"

#include <QFont>
#include <QString>
#include <QWidget>

class CXColorStatic : public QWidget {
    Q_OBJECT
public:
    enum Align { kLeft, kCenter, kRight };

    explicit CXColorStatic(QWidget* parent = nullptr, Align align = kLeft);

    void SetWindowText(const QString& text);
    QString WindowText() const { return text_; }
    // Each setter repaints at once when `redraw` is set (otherwise at the next repaint).
    void SetTextColor(ColorRef color, bool redraw = true);
    void SetBackgroundColor(ColorRef color, bool redraw = true);
    void SetBold(bool bold, bool redraw = true);
    // Face (empty keeps the bundled face) of `points` points, bold by SetBold.
    void SetFont(const QString& faceName, int points, bool redraw = true);
    // Long translations fit the box: the font shrinks from `points` down to 9 points until the
    // text fits (wrapped unless singleLine); a text that still does not fit ends in an ellipsis
    // with the whole text as tooltip. Call again after the text or the box changes.
    void FitFont(int points);
    // The box widens to the right to the width its text takes in one line in the current font
    // (a short label whose word is wider in the bundled face than in the box drawn for it), never
    // narrower than `minWidth`. Call after the text and the font are set.
    void WidenToText(int minWidth);

    ColorRef TextColor() const { return textColor_; }
    ColorRef BackgroundColor() const { return backColor_; }
    bool IsBold() const { return bold_; }
    const QFont& TextFont() const { return font_; }
    // The box the text is laid out in (the widget moved by the text offsets, within the widget).
    QRect TextBox() const;
    // The lines as painted now.
    FittedText Fitted() const;

    Align align = kLeft;
    bool singleLine = false;
    // False: no ground of its own; the text is drawn over what the window painted under the box
    // (a text over the skin's art, whatever the art shows there).
    bool paintGround = true;
    int textOffsetX = 0;
    int textOffsetY = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Redraw(bool redraw);
    void UpdateToolTip();

    QString text_;
    ColorRef textColor_;
    ColorRef backColor_;
    bool bold_ = false;
    int points_ = 9;
    QFont font_;
};
