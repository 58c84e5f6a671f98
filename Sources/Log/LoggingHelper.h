#pragma once

#include <QAtomicInteger>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QTextStream>
#include <QVector>

// The one log writer behind the Qt message handler. Every message goes to the application
// log, some categories also to a file of their own, and optionally to standard output;
// critical and fatal ones go to standard error when they are not echoed to standard output.
class LoggingHelper : public QObject
{
    Q_OBJECT
public:
    explicit LoggingHelper(QObject* parent = nullptr);
    ~LoggingHelper() override;

    // Opens the log files of this start under the session's application-log folder, unless
    // another program holds that session (SessionLock::refusal): then no log file is written.
    // Lines logged before are kept until then and go into the files first (or nowhere).
    void prepareStreams();
    // Writes one message; runs on whatever thread logged it.
    void appendLog(QtMsgType type, const QMessageLogContext& context, const QString& msg);

    // A warning (critical line) the operator must see whatever the log switches say: logged
    // as usual and written to standard error as well, once.
    static void warnOnConsole(const QString& message);
    static void criticalOnConsole(const QString& message);
    // One line straight to standard error, past every filter.
    static void writeStandardError(const QString& line);

private:
    struct Switches {
        bool writeApplicationLog = false;
        bool writeToStdOut = false;
    };
    Switches currentSwitches();
    bool openStream(QFile& file, QTextStream& stream, const QString& path);
    QTextStream* categoryStream(const char* category);

    QMutex LogMutex;
    // Until prepareStreams: the file lines so far, with the category's own stream (or none).
    bool prepared = false;
    QVector<QPair<QTextStream*, QString>> earlyLines;
    qint64 earlyChars = 0;
    qint64 earlyDropped = 0;
    QFile OverallFile;
    QTextStream OverallStream;
    QFile TimingFile;
    QTextStream TimingStream;
    QFile UploadFile;
    QTextStream UploadStream;
    QFile DspFile;
    QTextStream DspStream;
    QFile ProcessingFile;
    QTextStream ProcessingStream;
    QFile ChunkFile;
    QTextStream ChunkStream;
    QFile LockFile;
    QTextStream LockStream;
    QFile RestFile;
    QTextStream RestStream;
    QFile UpdateFile;
    QTextStream UpdateStream;

    // The two switches are settings; they are re-read when a setting was written in this
    // process or at most a second later, so the writer stays cheap per message.
    QMutex switchMutex;
    Switches cachedSwitches;
    quint64 cachedGeneration = ~quint64(0);
    qint64 cachedAtMs = 0;
};

extern LoggingHelper logHelper;
