#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>

class QThread;
class QTimer;

// Base of the reporters that measure the WiFi side with the system's network tools. Each runs
// on a worker thread of its own, because waiting for a tool blocks that thread. Tools are
// started with an argument list (never through a shell) and in the C locale, so their numbers
// read the same everywhere.
class WiFiToolReporter : public QObject
{
    Q_OBJECT
public:
    ~WiFiToolReporter() override;

    // Names the thread, runs init() when it starts and moves the reporter there; the caller
    // then starts the thread.
    void registerWorkerThread(QThread* thread, QString name);
    // Any thread: a running pass skips its remaining tool runs. Used before the thread ends.
    void stop() { stopping = true; }

public slots:
    virtual void init() = 0;
    virtual void run() = 0;
    void errorOccurred(QProcess::ProcessError error);

protected:
    explicit WiFiToolReporter(const char* errorText);

    // Creates scanProcess and runTimer, which runs run() every `intervalMs`.
    void startReporting(int intervalMs);
    // Runs the tool and returns its standard output followed by its standard error. A tool that
    // has not finished after `timeoutMs` is killed; what it wrote until then is used.
    static QString runTool(QProcess* process, const QString& program, const QStringList& arguments,
                           int timeoutMs);
    bool isStopping() const { return stopping; }

    QProcess* scanProcess = nullptr;
    QThread* workerThread = nullptr;
    QTimer* runTimer = nullptr;

private:
    const char* const errorText;
    std::atomic<bool> stopping { false };
};
