#pragma once
// GameDlg: one tile of the game list: the name button (icon, name, percent under the name), a thin
// progress line, and when open the Execute and Option buttons with the progress bar in Execute's
// place while a download runs. The tile draws a GameTileData of the list's model; its buttons are
// reported to the list (GameViewDlg), which decides what they do.
//
// UI thread only.
#include "ui/model/GameTileRules.h"
#include "ui/model/GameViewModel.h"

#include <QWidget>

class CImageButton;
class CTextProgressCtrl;
class GameListButton;

class GameDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    GameDlg(std::int32_t gameIndex, QWidget* parent = nullptr);

    std::int32_t GameIndex() const { return gameIndex_; }
    // Shows `data` (texts resolved through the text table).
    void Apply(const GameTileData& data);
    // The name and icon again from the catalog and the text table (after a language change).
    void RefreshTexts();
    // Height of the tile as last applied (52 collapsed, 133 open with the program's skin).
    int TileHeight() const { return geometry_.height; }
    const GameTileData& Data() const { return data_; }

    GameListButton* NameButton() const { return name_; }
    CImageButton* ExecuteButton() const { return execute_; }
    CImageButton* OptionButton() const { return option_; }
    CTextProgressCtrl* ProgressBar() const { return bar_; }

signals:
    void nameClicked(std::int32_t gameIndex);
    void executeClicked(std::int32_t gameIndex);
    void optionClicked(std::int32_t gameIndex);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int32_t gameIndex_;
    GameListButton* name_;
    CTextProgressCtrl* bar_;
    CImageButton* execute_;
    CImageButton* option_;
    GameTileData data_;
    GameTileRules::TileGeometry geometry_;
};
