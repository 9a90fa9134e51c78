#pragma once
// QuitSignal: SIGTERM and SIGINT as a quit request on the UI thread.
//
// Install routes both signals into a close-on-exec, non-blocking pipe (the handler only sets a
// flag and writes one byte, both async-signal-safe). A QuitSignal object watches the pipe and
// emits `requested` on the UI thread in every event loop that runs, nested loops of modal boxes
// and start-up waits included, so a program can answer a quit at any point of its run. Signals
// that arrive before the object exists are kept in the pipe and reported once it does.
//
// Thread contract: Install and Requested from any thread (Install once, first thing in main);
// the object is made and used on the UI thread after the QApplication exists.
#include <QObject>

class QSocketNotifier;

class QuitSignal : public QObject {
    Q_OBJECT
public:
    // Idempotent. When the pipe cannot be made the signals keep their default action (the process
    // ends at once).
    static void Install();
    // True once SIGTERM or SIGINT arrived.
    static bool Requested();

    explicit QuitSignal(QObject* parent = nullptr);
    ~QuitSignal() override;

signals:
    // Once per batch of signals read from the pipe.
    void requested();

private:
    QSocketNotifier* notifier_ = nullptr;
};
