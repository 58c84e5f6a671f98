/*
 * Routes every logged message to an application-wide log file, to a file of its own for some
 * categories, and to standard output, as two settings decide. Messages that arrive before
 * prepareStreams are held in earlyLines, up to kMaxEarlyChars characters. They are written into
 * the files once prepareStreams opens them, or thrown away when the application log is off or
 * another program holds the session. currentSwitches caches the two settings and re-reads them
 * when Helper's write count changes or a second has passed. Thread-local flags stop a message
 * raised inside the writer from re-entering it, and let warnOnConsole ask the writer for one extra
 * standard-error copy.
 */
#include "Log/LoggingHelper.h"

#include "Datalayer/SessionLock.h"
#include "Helper.h"
#include "TypedSetting.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QtDebug>

#include <cstdio>

// Global instance declared extern in the header, built during static initialisation.
LoggingHelper logHelper;

namespace {
bool settingIsTrue(const QString& name)
{
    return TypedSetting::readBool(name);
}

// Milliseconds since the first call, from a clock started once on that call; currentSwitches uses
// it to age its cache.
qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Lines of the start kept before the log files open; a bound, so a long start cannot grow it freely.
constexpr qint64 kMaxEarlyChars = 4 * 1024 * 1024;

// Set while this thread is inside the writer: a message raised from there goes to stderr.
thread_local bool t_inWriter = false;
// Set by warnOnConsole for the message it is about to log.
thread_local bool t_alsoStandardError = false;
} // namespace

LoggingHelper::LoggingHelper(QObject* parent)
    : QObject(parent)
{
}

LoggingHelper::~LoggingHelper()
{
    // Every stream is flushed before its file closes, under LogMutex, so a message being written
    // on another thread finishes first.
    QMutexLocker locker(&LogMutex);
    for (QTextStream* s : { &OverallStream, &TimingStream, &UploadStream, &DspStream, &ProcessingStream,
                            &ChunkStream, &LockStream, &RestStream, &UpdateStream })
        s->flush();
    for (QFile* f : { &OverallFile, &TimingFile, &UploadFile, &DspFile, &ProcessingFile, &ChunkFile,
                      &LockFile, &RestFile, &UpdateFile })
        f->close();
}

bool LoggingHelper::openStream(QFile& file, QTextStream& stream, const QString& path)
{
    // Closing first lets the same QFile be reopened on a new path; when the open fails, the stream
    // is not attached and writers test device() before writing.
    file.close();
    file.setFileName(path);
    // Appending: a second start within the same minute keeps the first run's lines.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    stream.setDevice(&file);
    return true;
}

void LoggingHelper::prepareStreams()
{
    // File names are appended to this folder with no separator added, so any separator must
    // already be part of it.
    const QString folder = Helper::getAppLogPath();
    // Another program holds the session: its folder is not this program's to write.
    const bool writable = settingIsTrue(QStringLiteral("Logging/WriteApplicationLog"))
        && SessionLock::refusal(folder).isEmpty();
    // Either case marks the writer prepared and drops the buffered lines, so later messages skip
    // the buffer; since no stream was given a device, they reach no file.
    if (!writable) {
        QMutexLocker locker(&LogMutex);
        prepared = true;
        earlyLines.clear();
        earlyChars = 0;
        return;
    }
    // Minute resolution, so two starts in the same minute share file names and append to the same
    // files.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm"));
    Helper::AssureDirectoryExists(folder);
    qDebug() << " Created directory: " << folder;

    // From here to the end, appendLog on other threads waits, so no live line can land in a file
    // ahead of the buffered ones.
    QMutexLocker locker(&LogMutex);
    openStream(TimingFile, TimingStream, QStringLiteral("Timing.log"));
    openStream(UploadFile, UploadStream, folder + QStringLiteral("UploadLog_") + stamp + QStringLiteral(".log"));
    openStream(DspFile, DspStream, folder + QStringLiteral("DspLog_") + stamp + QStringLiteral(".log"));
    openStream(ProcessingFile, ProcessingStream,
               folder + QStringLiteral("ProcessingLog_") + stamp + QStringLiteral(".log"));
    openStream(ChunkFile, ChunkStream, folder + QStringLiteral("ChunkLog") + stamp + QStringLiteral(".log"));
    openStream(LockFile, LockStream, folder + QStringLiteral("LockLog") + stamp + QStringLiteral(".log"));
    openStream(RestFile, RestStream, folder + QStringLiteral("RestLog") + stamp + QStringLiteral(".log"));
    openStream(UpdateFile, UpdateStream, folder + QStringLiteral("UpdateLog") + stamp + QStringLiteral(".log"));
    openStream(OverallFile, OverallStream,
               folder + QStringLiteral("ApplicationLog_") + stamp + QStringLiteral(".log"));
    prepared = true;
    // Each buffered line goes to the application log and also to its category's stream when it had
    // one; that pointer came from categoryStream and names a member of this object.
    for (const auto& line : qAsConst(earlyLines)) {
        for (QTextStream* stream : { &OverallStream, line.first }) {
            if (stream && stream->device())
                *stream << line.second << "\r\n";
        }
    }
    // Lines refused because the buffer was full are reported once, as a count, in the application
    // log.
    if (earlyDropped > 0 && OverallStream.device())
        OverallStream << earlyDropped << " lines of the start not kept\r\n";
    for (QTextStream* s : { &OverallStream, &TimingStream, &UploadStream, &DspStream, &ProcessingStream,
                            &ChunkStream, &LockStream, &RestStream, &UpdateStream })
        s->flush();
    earlyLines.clear();
    earlyChars = 0;
}

LoggingHelper::Switches LoggingHelper::currentSwitches()
{
    QMutexLocker locker(&switchMutex);
    const quint64 generation = Helper::settingsGeneration();
    const qint64 now = monotonicMs();
    // Example: a setting written anywhere in the process bumps the generation, so the next message
    // re-reads both switches; with no writes, they are re-read once 1000 ms have passed since the
    // last read. The initial ~0 generation makes the first call read.
    if (generation != cachedGeneration || now - cachedAtMs >= 1000) {
        cachedSwitches.writeApplicationLog = settingIsTrue(QStringLiteral("Logging/WriteApplicationLog"));
        cachedSwitches.writeToStdOut = settingIsTrue(QStringLiteral("Logging/WriteLogToStdOut"));
        cachedGeneration = generation;
        cachedAtMs = now;
    }
    return cachedSwitches;
}

// Exact string match of the category name; other categories and a null one get nullptr and are
// written to the application log only.
QTextStream* LoggingHelper::categoryStream(const char* category)
{
    if (!category)
        return nullptr;
    // Pointers to members keep the table static while each call resolves them against this object.
    static const struct {
        const char* name;
        QTextStream LoggingHelper::*stream;
    } routes[] = {
        { "cv.Timing", &LoggingHelper::TimingStream },
        { "cv.Upload", &LoggingHelper::UploadStream },
        { "cv.Dsp", &LoggingHelper::DspStream },
        { "cv.Processing", &LoggingHelper::ProcessingStream },
        { "cv.Chunk", &LoggingHelper::ChunkStream },
        { "cv.Lock", &LoggingHelper::LockStream },
        { "cv.CarevaleRest", &LoggingHelper::RestStream },
        { "cv.Update", &LoggingHelper::UpdateStream },
    };
    for (const auto& route : routes) {
        if (qstrcmp(category, route.name) == 0)
            return &(this->*route.stream);
    }
    return nullptr;
}

namespace {
void logOnConsole(QtMsgType type, const QString& message)
{
    // The flag asks the writer for a standard-error copy: if the message reaches appendLog on this
    // thread, the writer clears the flag and writes the copy itself.
    t_alsoStandardError = true;
    if (type == QtCriticalMsg)
        qCritical().noquote() << message;
    else
        qWarning().noquote() << message;
    // Still set means appendLog was not reached on this thread for this message.
    if (!t_alsoStandardError)
        return;
    // The writer did not see it: another handler had it (the platform's writes standard error)
    // or the filter dropped it.
    t_alsoStandardError = false;
    // When the default category has this type enabled, no second copy is written here.
    if (!QLoggingCategory::defaultCategory()->isEnabled(type))
        LoggingHelper::writeStandardError(message);
}
} // namespace

void LoggingHelper::warnOnConsole(const QString& message)
{
    logOnConsole(QtWarningMsg, message);
}

void LoggingHelper::criticalOnConsole(const QString& message)
{
    logOnConsole(QtCriticalMsg, message);
}

void LoggingHelper::writeStandardError(const QString& line)
{
    // Goes around Qt's handler and category filters; flushed at once so the line appears even if
    // the process ends right after.
    fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    fflush(stderr);
}

void LoggingHelper::appendLog(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    // Read and cleared first, so the flag applies to this message only, even on the early return
    // below.
    const bool alsoStandardError = t_alsoStandardError;
    t_alsoStandardError = false;
    // A message raised while this thread is already writing would take LogMutex or switchMutex a
    // second time on the same thread, so it goes straight to standard error instead.
    if (t_inWriter) {
        fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
        return;
    }
    t_inWriter = true;
    const Switches switches = currentSwitches();
    if (switches.writeApplicationLog || switches.writeToStdOut) {
        QMutexLocker locker(&LogMutex);
        if (switches.writeApplicationLog && !prepared) {
            // The session may turn out to be another program's: kept until that is known.
            if (earlyChars + msg.size() <= kMaxEarlyChars) {
                earlyLines.append({ categoryStream(context.category), msg });
                earlyChars += msg.size();
            } else {
                // The check is per line. With 4,194,200 characters kept, a 100-character line fits
                // (4,194,300 of 4,194,304). A following 10-character line is dropped, yet a
                // 4-character line after it still fits.
                ++earlyDropped;
            }
        } else if (switches.writeApplicationLog) {
            if (OverallStream.device()) {
                // Flushed per message, so the file holds every line written so far if the process
                // stops abruptly.
                OverallStream << msg << "\r\n";
                OverallStream.flush();
            }
            QTextStream* own = categoryStream(context.category);
            if (own && own->device()) {
                *own << msg << "\r\n";
                own->flush();
            }
        }
        if (switches.writeToStdOut) {
            // A new stream over stdout for each message; it flushes when destroyed at the end of
            // this block, still under LogMutex, so lines from different threads do not interleave.
            QTextStream out(stdout);
            out << msg << "\r\n";
        }
    }
    // Critical and fatal lines (why the program ends, say) are seen even with every log off.
    if (alsoStandardError || ((type == QtCriticalMsg || type == QtFatalMsg) && !switches.writeToStdOut))
        fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
    // Reached on every path that set the flag; the early return above happens before it is set.
    t_inWriter = false;
}
