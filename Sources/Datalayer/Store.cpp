/*
 * Keeps one process-wide Store that opens, hands out and closes the communication-log files, plus
 * a free-form debug text file. Each link identifier maps to a file stem, and each of the three log
 * kinds keeps its own map from identifier to a QDataStream over an unbuffered file. The
 * openedFiles set decides whether an opening empties a file or appends to it. Streams are opened
 * lazily by stream() or eagerly by the init calls, and they are closed per link or all at once
 * when the store is destroyed.
 */
#include "Store.h"

#include "CorvenHelper.h"
#include "Helper.h"

#include <QDataStream>
#include <QFile>
#include <QMutexLocker>
#include <QtDebug>

QAtomicPointer<Store> Store::m_Instance;
QMutex Store::instanceMutex;

namespace {
// Accepts and drops every byte.
class DiscardDevice : public QIODevice
{
public:
    // The device opens itself for writing at construction, so a QTextStream can write to it at
    // once. writeData reports every byte as written, which keeps the text stream from retrying or
    // collecting text.
    explicit DiscardDevice(QObject* parent) : QIODevice(parent) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override { return length; }
};
} // namespace

Store* Store::instance()
{
    // The lock is taken only while no store exists.
    Store* store = m_Instance.loadAcquire();
    // The pointer is checked again under the lock, so two threads that both saw no store still
    // build only one.
    if (!store) {
        QMutexLocker locker(&instanceMutex);
        store = m_Instance.loadAcquire();
        if (!store) {
            store = new Store();
            m_Instance.storeRelease(store);
        }
    }
    return store;
}

void Store::drop()
{
    QMutexLocker locker(&instanceMutex);
    // The stored pointer is swapped for null before deleting, so a later instance() builds a fresh
    // store. Deleting null when none exists does nothing.
    delete m_Instance.fetchAndStoreAcquire(nullptr);
}

Store::Store() = default;

Store::~Store()
{
    qDebug() << "In Store destructor.";
    // Pending text is flushed while the device is still attached, and the device is detached
    // before the file is deleted.
    debugOut.flush();
    debugOut.setDevice(nullptr);
    if (debugFile) {
        debugFile->close();
        delete debugFile;
        debugFile = nullptr;
    }
    for (QMap<QString, QDataStream*>* map : {&CommLogStreams, &CommLogInStreams, &CommLogOutStreams}) {
        for (QDataStream* s : qAsConst(*map))
            closeStream(s);
        map->clear();
    }
    qDebug() << "Store destructor done.";
}

QString Store::commLogFolder()
{
    return Helper::getBasePath() + QStringLiteral("commlogs/");
}

QString Store::debugFileName()
{
    return commLogFolder() + QStringLiteral("CommLogDebug.txt");
}

QTextStream& Store::debug()
{
    if (!debugFile) {
        const QString path = debugFileName();
        CorvenHelper::assureDirectoryExists(commLogFolder());
        auto* file = new QFile(path);
        const bool again = openedFiles.contains(path);
        const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
            | (again ? QIODevice::Append : QIODevice::Truncate);
        if (file->open(mode)) {
            openedFiles.insert(path);
            debugOut.flush(); // nothing of the sink's time goes to the file
            debugFile = file;
            debugOut.setDevice(debugFile);
        } else {
            qDebug() << "Could not open comm log debug file";
            delete file;
            // The sink is built on the first failure and kept, parented to the store. Later
            // failures reuse it.
            if (!debugSink)
                debugSink = new DiscardDevice(this);
            debugOut.setDevice(debugSink);
        }
    }
    // Flushing on every call pushes out what was written since the previous call. The file is
    // unbuffered, so that text reaches the disk here.
    debugOut.flush();
    return debugOut;
}

QDataStream* Store::commLog(const QString& InterfaceIdentifier)
{
    return stream(Combined, InterfaceIdentifier);
}

QDataStream* Store::commLogIn(const QString& InterfaceIdentifier)
{
    return stream(Incoming, InterfaceIdentifier);
}

QDataStream* Store::commLogOut(const QString& InterfaceIdentifier)
{
    return stream(Outgoing, InterfaceIdentifier);
}

void Store::initCommLog(const QString& InterfaceIdentifier)
{
    open(Combined, InterfaceIdentifier);
}

void Store::initCommLogIn(const QString& InterfaceIdentifier)
{
    open(Incoming, InterfaceIdentifier);
}

void Store::initCommLogOut(const QString& InterfaceIdentifier)
{
    open(Outgoing, InterfaceIdentifier);
}

void Store::closeCommLogs(const QString& InterfaceIdentifier)
{
    for (LogKind kind : {Combined, Incoming, Outgoing}) {
        // take() removes the entry, so the next request reopens the file. The stem and openedFiles
        // entries stay, so that reopening appends to the same file.
        if (QDataStream* s = streams(kind).take(InterfaceIdentifier))
            closeStream(s);
    }
}

QString Store::fileStem(const QString& InterfaceIdentifier)
{
    auto known = fileStems.constFind(InterfaceIdentifier);
    if (known != fileStems.constEnd())
        return *known;
    const QString base = Helper::SanitizeFileName(InterfaceIdentifier);
    QString stem = base;
    // When a base B is already used, the loop tries "B-2", then "B-3", and so on. A third
    // identifier sanitising to B gets "B-3". The result is cached, so an identifier keeps its stem
    // for the whole run.
    for (int suffix = 2; usedStems.contains(stem); ++suffix)
        stem = base + QLatin1Char('-') + QString::number(suffix);
    usedStems.insert(stem);
    fileStems.insert(InterfaceIdentifier, stem);
    return stem;
}

QDataStream* Store::stream(LogKind kind, const QString& identifier)
{
    QMap<QString, QDataStream*>& map = streams(kind);
    if (!map.contains(identifier))
        open(kind, identifier);
    // When opening failed, the map has no entry and null is returned. The next request tries to
    // open the file again.
    return map.value(identifier, nullptr);
}

void Store::open(LogKind kind, const QString& identifier)
{
    // The prefixes are indexed by LogKind, so their order must stay Combined, Incoming, Outgoing,
    // as in the enum.
    static const char* const prefixes[] = {"CommLog ", "CommLogIn ", "CommLogOut "};
    QMap<QString, QDataStream*>& map = streams(kind);
    if (map.contains(identifier))
        return;
    const QString folder = commLogFolder();
    CorvenHelper::assureDirectoryExists(folder);
    const QString path = folder + QLatin1String(prefixes[kind]) + fileStem(identifier)
        + QStringLiteral(".dat");

    // Emptied at its first opening in a run only; later openings append.
    const bool again = openedFiles.contains(path);
    auto* file = new QFile(path);
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered
        | (again ? QIODevice::Append : QIODevice::Truncate);
    if (!file->open(mode)) {
        qDebug() << "Could not open comm log file, abort";
        delete file;
        return;
    }
    openedFiles.insert(path);
    // The stream does not own its file: closeStream() deletes both.
    map.insert(identifier, new QDataStream(file));
}

QMap<QString, QDataStream*>& Store::streams(LogKind kind)
{
    switch (kind) {
    case Incoming:
        return CommLogInStreams;
    case Outgoing:
        return CommLogOutStreams;
    case Combined:
        break;
    }
    return CommLogStreams;
}

void Store::closeStream(QDataStream* stream)
{
    // The device is fetched before the stream is deleted, because deleting the stream leaves the
    // file open and allocated.
    QIODevice* file = stream->device();
    delete stream;
    if (file) {
        file->close();
        delete file;
    }
}
