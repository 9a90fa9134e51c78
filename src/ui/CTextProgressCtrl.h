#pragma once
// CTextProgressCtrl: a progress bar that draws itself: the bar, its background and up to two
// texts over it (one left-aligned, one right-aligned, each in its own rectangle and shown only
// when its flag is set). Horizontal or vertical (growing from the bottom), plain or marquee.
// The text setters do not repaint; the next position change does. UI thread only.
#include "ui/ColorRef.h"
#include "ui/TextProgress.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class CTextProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CTextProgressCtrl(QWidget* parent = nullptr);

    // Text font: the bundled face with that cell height and weight.
    void SetTextFont(int height, int weight);
    void SetLeftText(const QString& text);
    void SetRightText(const QString& text);
    const QString& LeftText() const { return leftText_; }
    const QString& RightText() const { return rightText_; }
    const QFont& TextFont() const { return textFont_; }

    // The texts as drawn, each empty when not shown: cut with an ellipsis to its own rectangle,
    // and where both share a line the left one also to the room the right one leaves. `cut` when
    // either lost characters; hovering the control then shows ToolTipText.
    struct ShownTexts {
        QString left, right;
        bool cut = false;
    };
    ShownTexts Shown() const;
    // Both whole texts when a shown one is cut, else empty.
    QString ToolTipText() const;

    // The progress-bar operations; each returns what its message answers.
    std::uint32_t SetRange(std::uint32_t packed);  // low word lower, high word upper
    std::uint32_t SetRange32(std::int32_t lower, std::int32_t upper);
    // Fills `pair` (lower, upper) when given; returns lower when `wantLower`, else upper.
    std::int32_t GetRange(bool wantLower, std::int32_t* pair = nullptr) const;
    std::int32_t SetPos(std::int32_t position);
    std::int32_t DeltaPos(std::int32_t delta);
    std::int32_t SetStep(std::int32_t step);
    std::int32_t StepIt();
    std::int32_t GetPos() const { return state_.position; }
    // kSystemColor means the system colour of the role (highlight / button face).
    ColorRef SetBarColor(ColorRef color);
    ColorRef SetBkColor(ColorRef color);
    ColorRef GetBarColor() const;
    ColorRef GetBkColor() const;
    // On: marquee look, a tick every `intervalMs`; off: plain bar. Clears showText. Returns `on`.
    bool SetMarquee(bool on, int intervalMs);
    void SetMarqueeSize(std::int32_t percent);
    void SetVertical(bool vertical);
    // Stored settings read back by owners; painting uses textColor.
    ColorRef SetTextColorSetting(ColorRef color);
    ColorRef GetTextColorSetting() const;
    ColorRef SetTextBackColorSetting(ColorRef color);
    ColorRef GetTextBackColorSetting() const;
    std::int32_t SetShowText(std::int32_t show);
    std::int32_t SetTextMode(std::int32_t mode);

    const TextProgressState& State() const { return state_; }
    bool IsMarquee() const { return state_.marquee; }

    ColorRef textColor = 0xFFFFFF;
    QRect leftTextRect;
    QRect rightTextRect;
    bool showLeftText = false;
    bool showRightText = false;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // slot := value, repaint now; returns the old value.
    template <typename T> T StoreAndRepaint(T& slot, T value);

    TextProgressState state_;
    bool vertical_ = false;
    int marqueeTimer_ = 0;
    std::int32_t showText_ = 1;
    std::int32_t textMode_ = 2;
    ColorRef barColor_ = kSystemColor;
    ColorRef barBackColor_ = kSystemColor;
    ColorRef textColorSetting_ = kSystemColor;
    ColorRef textBackColorSetting_ = kSystemColor;
    QFont textFont_;
    QString leftText_;
    QString rightText_;
};
