#include "bootstrapper/CKESULauncherDlg.h"

#include <QApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include "bootstrapper/CKESULauncherApp.h"
#include "core/Logger.h"
#include "core/TextTable.h"
#include "engine/EngineSeam.h"
#include "platform/ProgramFolder.h"
#include "ui/CImageButton.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/ImageLoader.h"
#include "ui/MessageBoxService.h"
#include "ui/QuitSignal.h"
#include "ui/TextProgress.h"
#include "ui/UiFont.h"

namespace {

constexpr ColorRef kBackgroundColor = 0x2D0015;
constexpr ColorRef kBackgroundKey = 0xFF00FF;
constexpr ColorRef kProgressBackColor = 0x424242;
constexpr ColorRef kProgressBarColor = 0x1F98F1;

}  // namespace

CKESULauncherDlg::CKESULauncherDlg(CKESULauncherApp& app, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint),
      app_(app),
      start_(new CImageButton(131, 132, 133, 130, this)),
      exit_(new CImageButton(134, 135, 136, -1, this)),
      progress_(new CTextProgressCtrl(this)),
      status_(new CXColorStatic(this, CXColorStatic::kCenter))
{
    setWindowTitle(QStringLiteral("Kesu Launcher"));
    // The program's icon (skin 128), its colour-keyed corners transparent.
    if (const QImage icon = ProgramIconImage(); !icon.isNull())
        setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    setFixedSize(kWidth, kHeight);
    move(0, 0);
    SetupControls();
    connect(start_, &CImageButton::clicked, this, [this] { OnBnClickedStart(); });
    connect(exit_, &CImageButton::clicked, this, [this] { close(); });
}

CKESULauncherDlg::~CKESULauncherDlg() = default;

void CKESULauncherDlg::SetupControls()
{
    const SkinBitmap background = LoadSkinImage(150);
    if (!background.IsNull())
        background_ = background.image;
    const int w = width();
    const int h = height();

    exit_->move(w - exit_->ImageWidth() - 5, 5);
    start_->move(w - start_->ImageWidth() - 5, h - start_->ImageHeight() - 13);
    start_->SetText("TXT_Launcher_Button_Text", 16);

    progress_->SetBkColor(kProgressBackColor);
    progress_->SetBarColor(kProgressBarColor);
    progress_->SetRange32(0, 100);
    progress_->SetPos(0);
    progress_->SetTextFont(15, 700);
    progress_->SetShowText(1);
    progress_->setGeometry(10, 93, 400, 20);
    // The percentage sits at the bar's right end, clear of its edges.
    progress_->rightTextRect = QRect(0, 0, 400, 20).adjusted(4, 0, -4, 0);
    progress_->showRightText = true;
    progress_->hide();

    status_->SetWindowText(QString::fromStdString(TextTable::GetInstance().GetText("TXT_Launcher_Updating")));
    status_->SetTextColor(0xFFFFFF, false);
    status_->SetBackgroundColor(kBackgroundColor, false);
    // The text stands on the window's art, which differs from the dialog's brush colour.
    status_->paintGround = false;
    status_->SetBold(false, false);
    status_->SetFont(QStringLiteral("Tahoma"), 11, false);
    status_->singleLine = true;
    status_->setGeometry(10, 65, 400, 20);
    status_->hide();
}

void CKESULauncherDlg::OnInitDialog()
{
    // The start presses Start once; the button stays disabled after that, as after a click.
    if (app_.InitDialog(this))
        start_->setEnabled(false);
}

void CKESULauncherDlg::OnBnClickedStart()
{
    start_->setEnabled(false);
    app_.OnBnClickedStart();
}

void CKESULauncherDlg::BeginProgress(std::int32_t count)
{
    // Called by the worker: the widgets belong to the UI thread.
    QMetaObject::invokeMethod(
        this, [this, count] { ApplyBeginProgress(count); }, Qt::QueuedConnection);
}

void CKESULauncherDlg::SetProgressPos(std::int32_t position)
{
    QMetaObject::invokeMethod(
        this, [this, position] { ApplyProgressPos(position); }, Qt::QueuedConnection);
}

void CKESULauncherDlg::Post(BootstrapMessage message)
{
    // Any thread: the message is handled after the events already queued, as a posted message is.
    QMetaObject::invokeMethod(
        this, [this, message] { OnMessage(message); }, Qt::QueuedConnection);
}

void CKESULauncherDlg::ApplyBeginProgress(std::int32_t count)
{
    progress_->show();
    status_->show();
    progress_->SetRange32(0, count);
    progressTotal_ = count;
    progressText_ = QStringLiteral("0%");
    progress_->SetRightText(progressText_);
    progress_->SetPos(0);
    progress_->update();
}

void CKESULauncherDlg::ApplyProgressPos(std::int32_t position)
{
    progressText_ = QStringLiteral("%1%").arg(ProgressPercent(position < 0 ? 0 : static_cast<std::uint64_t>(position),
                                                              progressTotal_ < 0 ? 0 : progressTotal_));
    progress_->SetRightText(progressText_);
    progress_->SetPos(position);
    progress_->update();
}

void CKESULauncherDlg::OnMessage(BootstrapMessage message)
{
    if (app_.HandleMessage(message))
        close();
}

void CKESULauncherDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorRefToQColor(kBackgroundColor));
    if (!background_.isNull())
        DrawTransparent(painter, 5, 5, background_, kBackgroundKey);
}

void CKESULauncherDlg::mousePressEvent(QMouseEvent* event)
{
    drag_.Press(*event);
    QDialog::mousePressEvent(event);
}

void CKESULauncherDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (!drag_.Move(this, *event))
        QDialog::mouseMoveEvent(event);
}

void CKESULauncherDlg::mouseReleaseEvent(QMouseEvent* event)
{
    drag_.Cancel();
    QDialog::mouseReleaseEvent(event);
}

int KESULauncherMain(int argc, char** argv)
{
    // First: from here on SIGTERM / SIGINT are quit requests.
    QuitSignal::Install();
    platform::EnterProgramDir();
    QApplication application(argc, argv);
    UseBundledFont();
    CKESULauncherApp app({platform::ProgramDir(), std::vector<std::string>(argv + 1, argv + argc), nullptr, {}});
    app.LoadLanguageText();
    const auto boxes = std::make_shared<MessageBoxService>(MessageBoxSkin::Bootstrapper());
    EngineSeam::SetMessageBox(boxes);
    {
        CKESULauncherDlg dialog(app);
        // A quit request aborts the worker's transfers, answers every box Cancel (a box of the UI
        // thread included) and ends the event loop, also from inside a box's own loop.
        QuitSignal quit;
        QObject::connect(&quit, &QuitSignal::requested, &dialog, [&app, &boxes] {
            KLOG("Termination signal: closing the bootstrapper");
            app.RequestQuit();
            boxes->BeginShutdown();
            QCoreApplication::exit(0);
        });
        dialog.show();
        QTimer::singleShot(0, &dialog, [&dialog] {
            if (!QuitSignal::Requested())
                dialog.OnInitDialog();
        });
        // A request that arrived before the loop runs is answered here; a later one inside it.
        if (!QuitSignal::Requested())
            QApplication::exec();
        // A worker waiting on a box gets Cancel; then it is joined before the window goes.
        boxes->BeginShutdown();
        if (QuitSignal::Requested())
            app.RequestQuit();
        app.Shutdown();
    }
    EngineSeam::SetMessageBox(nullptr);
    return 0;
}
