/*
 * Places a reporter on its worker thread, starts the timer that calls the subclass's run() there,
 * and runs a tool synchronously with a time-out, returning its combined output. Subclasses call
 * startReporting() from init(), so the process and timer are created on the worker thread.
 */
#include "WiFiToolReporter.h"

#include <QMetaEnum>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>
#include <QtDebug>

WiFiToolReporter::WiFiToolReporter(const char* text) : errorText(text) {}

WiFiToolReporter::~WiFiToolReporter() = default;

void WiFiToolReporter::registerWorkerThread(QThread* thread, QString name)
{
    workerThread = thread;
    thread->setObjectName(name);
    // Connected before the move; because the reporter then lives on the worker thread, init() runs
    // there once the thread starts.
    connect(thread, &QThread::started, this, &WiFiToolReporter::init);
    moveToThread(thread);
}

void WiFiToolReporter::startReporting(int intervalMs)
{
    // Both are children of this reporter, so they share its thread and are destroyed with it.
    scanProcess = new QProcess(this);
    connect(scanProcess, &QProcess::errorOccurred, this, &WiFiToolReporter::errorOccurred);
    runTimer = new QTimer(this);
    runTimer->setInterval(intervalMs);
    connect(runTimer, &QTimer::timeout, this, &WiFiToolReporter::run);
    runTimer->start();
}

void WiFiToolReporter::errorOccurred(QProcess::ProcessError error)
{
    qDebug() << errorText << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(error);
}

QString WiFiToolReporter::runTool(QProcess* process, const QString& program,
                                  const QStringList& arguments, int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process->setProcessEnvironment(environment);
    process->start(program, arguments, QIODevice::ReadWrite);
    // A tool that failed to start also returns false here, but it is already not running, so
    // nothing is killed and the output is empty.
    if (!process->waitForFinished(timeoutMs) && process->state() != QProcess::NotRunning) {
        // A hung tool would keep the runner busy and refuse every later start.
        process->kill();
        process->waitForFinished(1000);
    }
    const QByteArray output = process->readAllStandardOutput() + process->readAllStandardError();
    return QString::fromLocal8Bit(output);
}
