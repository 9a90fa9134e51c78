#pragma once
// GameListButton: the name button of a game tile. Seven skin images (normal, hover, pressed,
// selected normal / hover / pressed, not installed), the game's icon, its name and a detail text
// (the progress percentage) right-aligned beside the name while the tile is collapsed, clear of
// the expand arrow at the image's right end. Press, move and release follow ImageButtonState;
// clicked() on a release inside. UI thread only.
#include "ui/ColorRef.h"
#include "ui/PressableWidget.h"

#include <QFont>
#include <QImage>
#include <QString>

class GameListButton : public PressableWidget {
    Q_OBJECT
public:
    // The expand arrow fills the image's last kArrowWidth pixel columns; the name starts at
    // kNameLeft (right of the icon); texts keep kTextMargin pixels from the arrow and each other.
    static constexpr int kArrowWidth = 30;
    static constexpr int kNameLeft = 51;
    static constexpr int kTextMargin = 8;

    // Skin ids in the order normal, hover, pressed, selected normal, selected hover, selected
    // pressed, not installed.
    GameListButton(const int (&imageIds)[7], QWidget* parent = nullptr);

    // Loads the PNG icon file (colour key 0xFF00FF); a loaded icon replaces the old one. text := name.
    void SetIcon(const QString& iconPath, const QString& name);
    void SetText(const QString& name);
    void SetDetailText(const QString& text);
    // Bold fonts of that cell height.
    void SetTextFont(int height);
    void SetDetailFont(int height);

    int ImageWidth() const { return imageWidth_; }
    int ImageHeight() const { return imageHeight_; }
    bool IconLoaded() const { return iconLoaded_; }

    bool selected = false;
    bool notInstalled = false;
    ColorRef detailBackColor = 0;
    ColorRef textColor = 0;
    ColorRef detailColor = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage images_[7];
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    bool iconLoaded_ = false;
    QImage icon_;
    QString text_;
    QString detailText_;
    QFont textFont_;
    QFont detailFont_;
};
