#pragma once
// LoadingCover: the loading look the main window draws over its browser area while the site's
// first load runs (a dark ground with a stepping ring in the loading page's colours). Drawn by
// the window itself, it shows with the window's first paint and costs the browser nothing: the
// site's page is the only page the browser builds at start.
//
// Thread contract: UI thread only.
#include <QBasicTimer>
#include <QWidget>

class LoadingCover final : public QWidget {
    Q_OBJECT
public:
    explicit LoadingCover(QWidget* parent);

    // The ring's head segment (0..11, clockwise from the top), advanced by the animation.
    int Step() const { return step_; }

signals:
    // The first paint: the player sees the loading look from now on.
    void shown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The ring's square, centred in the cover.
    QRect RingRect() const;

    QBasicTimer timer_;
    int step_ = 0;
    bool turning_ = false;  // past the still moment after a show
    bool painted_ = false;
};
