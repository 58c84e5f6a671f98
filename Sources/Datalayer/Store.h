#pragma once

#include <QAtomicPointer>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTextStream>

class QDataStream;
class QFile;

// Process-wide holder of the communication logs: per link identifier one file for both
// directions and one each for the incoming and the outgoing bytes, under the session's
// "commlogs/" folder. Writers use raw writes of the returned streams; every write reaches the
// file at once. A log file is emptied when it is first opened in a run; a link that comes
// back under the same identifier writes on into the same files.
// Used from the main thread only (instance() and drop() from any thread).
class Store : public QObject
{
    Q_OBJECT
public:
    static Store* instance();
    static void drop();

    // The stream of a link's log, opened on first use; null when the file cannot be opened
    // (nothing is to be written for that entry then; the next request tries again).
    QDataStream* commLog(const QString& InterfaceIdentifier);
    QDataStream* commLogIn(const QString& InterfaceIdentifier);
    QDataStream* commLogOut(const QString& InterfaceIdentifier);
    void initCommLog(const QString& InterfaceIdentifier);
    void initCommLogIn(const QString& InterfaceIdentifier);
    void initCommLogOut(const QString& InterfaceIdentifier);
    // Closes the logs of a link that is gone; they reopen for appending when it comes back.
    void closeCommLogs(const QString& InterfaceIdentifier);

    // The part of the log file names that stands for the identifier: the sanitised
    // identifier, with "-2", "-3", ... when another identifier of this run sanitises alike.
    QString fileStem(const QString& InterfaceIdentifier);
    static QString commLogFolder();

    // A text stream for free-form notes, written to "CommLogDebug.txt" in the comm-log folder
    // (emptied at its first use in a run). Flushed at every call, so it holds no more than its
    // own small buffer; when the file cannot be opened the text is dropped, never kept, and
    // the next call tries again.
    QTextStream& debug();
    static QString debugFileName();

private:
    enum LogKind { Combined, Incoming, Outgoing };

    Store();
    ~Store() override;

    QDataStream* stream(LogKind kind, const QString& identifier);
    void open(LogKind kind, const QString& identifier);
    QMap<QString, QDataStream*>& streams(LogKind kind);
    static void closeStream(QDataStream* stream);

    QTextStream debugOut;
    QFile* debugFile = nullptr;
    // Where debugOut writes while debugFile cannot be opened: a sink, so nothing piles up.
    QIODevice* debugSink = nullptr;

    static QAtomicPointer<Store> m_Instance;
    static QMutex instanceMutex;

    QMap<QString, QDataStream*> CommLogStreams;
    QMap<QString, QDataStream*> CommLogOutStreams;
    QMap<QString, QDataStream*> CommLogInStreams;
    // Identifier to file stem, kept for the run so a returning link finds its files.
    QMap<QString, QString> fileStems;
    QSet<QString> usedStems;
    // Files opened before in this run: opened again for appending, not emptied.
    QSet<QString> openedFiles;
};
