/*
 * Turns a GameTileData into the look of one tile. The constructor makes the child widgets once and
 * RefreshTexts fills in name and icon; Apply then stores the data, has GameTileRules::Arrange work
 * out the rectangles and pushes colours, texts and positions to the children. Clicks only emit
 * signals with the tile's index, so the look changes when the owner calls Apply again. Painting
 * and the getters read the data_ and geometry_ that Apply stored last.
 */
#include "ui/dialogs/GameDlg.h"

#include "core/GameInfoList.h"
#include "core/TextTable.h"
#include "core/Utilities.h"
#include "ui/CImageButton.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/GameListButton.h"
#include "ui/dialogs/DialogHost.h"

#include <QPainter>

namespace {

constexpr ColorRef kNormalBack = 0x2D2927;
constexpr ColorRef kSelectedBack = 0x2D0015;
// The light grey of the skin's captions (the Execute and Option buttons): the bar's dim default
// colour is too close to the tile's dark bands to read a name in.
constexpr ColorRef kCaptionColor = 0xBCBCC2;
constexpr int kNameImages[7] = {394, 395, 396, 397, 398, 399, 455};

// The shown name: the text of the catalog's name key when the table has it, else the catalog name.
QString GameName(const GameInfo& game)
{
    const TextTable& texts = TextTable::GetInstance();
    // A key the table lacks falls back to the catalog name instead of being looked up.
    if (!game.nameTextKey.empty() && texts.HasText(game.nameTextKey))
        return QString::fromStdString(texts.GetText(game.nameTextKey));
    return QString::fromStdString(game.displayName);
}

}  // namespace

GameDlg::GameDlg(std::int32_t gameIndex, QWidget* parent)
    : QWidget(parent),
      gameIndex_(gameIndex),
      name_(new GameListButton(kNameImages, this)),
      bar_(new CTextProgressCtrl(this)),
      execute_(new CImageButton(404, 405, 405, 454, this)),
      option_(new CImageButton(403, 400, 400, 456, this))
{
    name_->setGeometry(1, 0, name_->ImageWidth(), name_->ImageHeight());
    name_->detailBackColor = kNormalBack;
    name_->textColor = kCaptionColor;
    name_->detailColor = kDefaultBarColor;
    name_->SetTextFont(17);
    name_->SetDetailFont(14);

    bar_->SetBkColor(kNormalBack);
    bar_->SetBarColor(kDefaultBarColor);
    // Matches barPercent, which Apply passes to SetPos unscaled.
    bar_->SetRange32(0, 100);
    bar_->SetPos(0);
    bar_->SetTextFont(15, 700);
    bar_->hide();

    execute_->SetText("TXT_GameStart", 18);
    option_->SetText("TXT_GameOption", 18);
    execute_->textColor = option_->textColor = kCaptionColor;
    execute_->hide();
    option_->hide();

    connect(name_, &GameListButton::clicked, this, [this] { emit nameClicked(gameIndex_); });
    connect(execute_, &CImageButton::clicked, this, [this] { emit executeClicked(gameIndex_); });
    connect(option_, &CImageButton::clicked, this, [this] { emit optionClicked(gameIndex_); });
    RefreshTexts();
    // Here d refers to data_ itself, so the copy in Apply is a plain self-assignment; the call
    // gives the tile its index, size and colours before real data arrives.
    Apply(data_);
}

void GameDlg::RefreshTexts()
{
    const GameInfo game = GameInfoList::GetInstance().FindGame(gameIndex_);
    const std::filesystem::path folder =
        Host().programFolder.empty() ? std::filesystem::path(GetModuleDirectory()) : Host().programFolder;
    const std::filesystem::path icon = GameTileRules::IconPath(folder, game.serviceCode);
    name_->SetIcon(QString::fromStdString(icon.string()), GameName(game));
    update();
}

void GameDlg::Apply(const GameTileData& d)
{
    data_ = d;
    // The tile keeps its own index whatever index the data carries, so Data() agrees with the
    // emitted signals.
    data_.gameIndex = gameIndex_;
    // Arrange works from the image sizes, so the layout follows the loaded skin; TileHeight()
    // reads the height stored here.
    geometry_ =
        GameTileRules::Arrange(d.expanded, d.busy, name_->ImageHeight(), option_->ImageWidth(), option_->ImageHeight());
    const auto place = [](QWidget* w, const GameTileRules::Rect& r) { w->setGeometry(r.x, r.y, r.width, r.height); };

    name_->selected = d.expanded;
    name_->notInstalled = d.notInstalled;
    name_->detailColor = d.detailColor;
    name_->detailBackColor = kNormalBack;
    name_->SetDetailText(QString::fromStdString(d.detailText));

    bar_->SetBarColor(d.barColor);
    bar_->SetBkColor(d.expanded ? kSelectedBack : kNormalBack);
    const TextTable& texts = TextTable::GetInstance();
    // An empty key means no text and is not looked up.
    bar_->SetLeftText(d.leftTextKey.empty() ? QString() : QString::fromStdString(texts.GetText(d.leftTextKey)));
    bar_->SetRightText(QString::fromStdString(d.rightText));
    // For an option image 200 pixels wide the rectangle is 192 wide, leaving 4 pixels free on the
    // right as well.
    if (d.expanded) {
        // Both texts in one rectangle: 4 pixels in from the left, from top + 5 to top + 26.
        const QRect r(4, 5, option_->ImageWidth() - 8, 21);
        bar_->leftTextRect = bar_->rightTextRect = r;
        bar_->showLeftText = bar_->showRightText = true;
    } else {
        bar_->showLeftText = bar_->showRightText = false;
    }
    place(bar_, geometry_.bar);
    bar_->setVisible(geometry_.barVisible);
    bar_->SetPos(d.barPercent);

    // The Execute caption depends on the tile's state, so its key comes with the data.
    execute_->SetText(d.executeCaptionKey, 18);
    place(execute_, geometry_.execute);
    execute_->setVisible(geometry_.executeVisible);
    place(option_, geometry_.option);
    option_->setVisible(geometry_.optionVisible);

    resize(kWidth, geometry_.height);
    // Fields such as `selected` and `detailColor` were assigned directly, so the repaint is asked
    // for here.
    name_->update();
    update();
}

void GameDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorRefToQColor(data_.expanded ? kSelectedBack : kNormalBack));
}
