#pragma once

#include "Datalayer/RecordStream.h"

#include <QDataStream>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>

class QFileDevice;
class QThread;
class QTimer;

// Base of every item that the program keeps as a file of its own in the session folder.
//
// Contract for a stored kind (subclass):
// - Names its file through storagePath() (folder), generateFileName() (unique within the
//   folder, no ending) and fileEnding() (without the dot); entityName() and displayName()
//   name it in logs, StorageShortName() names its cloud category ("" = never staged).
// - saveToStream() writes the whole record; it begins with the 64-bit serialization version
//   (Helper::SerializationVersion()). The base adds nothing to the file.
// - tryLoadFromStream() reads a record with readStoredRecord(): into a fresh object of the
//   kind, taken over by this object (replaceOwnValues) or handed out as a new parentless
//   object only when the whole record read cleanly, then announced by the kind's loaded
//   signal. Readers start with RecordStream::readVersion(), gate later fields on it, read
//   only the header fields in mode MetaDataOnly and report damage through the stream status.
//   Qt's own readers of lists, vectors and variants reserve memory by the stored count: read
//   variants and maps of them with RecordStream::readVariant()/readVariantMap() and other
//   lists element by element after RecordStream::countFits().
// - Emits persistentChanged(this) when a stored value changes (the object then saves itself)
//   and volatileChanged(this) for shown-only values.
class Storable : public QObject
{
    Q_OBJECT
public:
    enum LoadModes { MetaDataOnly = 0, AllData = 1 };
    Q_ENUM(LoadModes)

    explicit Storable(QObject* parent = nullptr);
    ~Storable() override;

    quint64 getId() const { return StorableId; }
    // The "Data/" folder of the session the object belongs to (the selected session's when it
    // was given none). Given before the object is shared (giving the same one again changes
    // nothing); what a scan reads takes the scanner's.
    QString sessionDataPath() const;
    void setSessionDataPath(const QString& folder);
    void setLoadMode(LoadModes mode) { loadMode = mode; }
    LoadModes getLoadMode() const { return loadMode; }

    Q_INVOKABLE void setAttribute(QString Key, QVariant Value);
    Q_INVOKABLE QVariant getAttribute(QString Key, QVariant DefaultValue = QVariant()) const;
    QVariantMap getAttributeMap() const;
    QDateTime getLastModification() const { return LastModification; }

    void lock();
    void unlock();

    // Holds the modify lock for one scope.
    class ModifyLocker
    {
    public:
        explicit ModifyLocker(Storable* storable) : storable(storable) { storable->lock(); }
        ~ModifyLocker() { storable->unlock(); }
        ModifyLocker(const ModifyLocker&) = delete;
        ModifyLocker& operator=(const ModifyLocker&) = delete;

    private:
        Storable* storable;
    };

    // While one lives, saves made on its thread write their file whole and put it in place in
    // one step, but do not wait for the disk. Only for files that a synced save writes again
    // before anything relies on them (the tracks an upload announces: it saves them when done).
    class UnsyncedSaves
    {
    public:
        explicit UnsyncedSaves(bool active);
        ~UnsyncedSaves();
        UnsyncedSaves(const UnsyncedSaves&) = delete;
        UnsyncedSaves& operator=(const UnsyncedSaves&) = delete;

    private:
        bool previous;
    };

    bool loadManualFromDisk(QString filename);
    bool loadManualFromDiskParallel(QString filename);
    void scanForFilesAndLoad();
    void scanForFilesAndLoadParallel(bool deleteLater);
    void checkIfMoveToMainThread(Storable* storable);

    // Cloud staging: names of the metadata file and the archive, metadata file first.
    QPair<QString, QString> getOutSyncFileNames();
    QPair<QString, QString> getInSyncFileNames();
    bool stageForCloudSync();

    // Virtual operations, in this order.
    virtual bool loadSelfFromDisk();
    virtual QString displayName() = 0;
    virtual bool isLoaded();
    virtual QJsonObject generateJSON();
    virtual QString generateFileName() = 0;
    virtual quint8 getStorableState();

public slots:
    virtual bool saveToDisk();
    // True when this call removed the file. When the file stays on disk, *why (if given) says
    // so with the file system's reason; a file that was not there leaves it as it was.
    virtual bool eraseFromDisk(QString* why = nullptr);

public:
    virtual QString storagePath() = 0;
    virtual QString entityName() = 0;
    virtual QString fileEnding() = 0;
    virtual QString StorageShortName();
    virtual bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                                   Storable** createdStorable) = 0;
    virtual void saveToStream(QDataStream& saveStream) = 0;
    virtual bool loadFileFromDisk(QString FileName, bool replaceOwnValues);

    // For an object on its way out: from now on no save writes its file, also none that a
    // change queued on its thread earlier. Waits for a save in progress.
    void retire();
    bool isRetired() const { return retired; }

    // Saves that have failed since the program started, of records of that measurement (0:
    // records of none, such as kits): work that made records compares it before and after.
    static quint64 failedSaves(quint64 measurementId);

public slots:
    bool saveToDiskImmediate();
    QString getAbsoluteFileName();

signals:
    void persistentChanged(Storable* storable);
    void volatileChanged(Storable* storable);
    void scanFinished();
    void startSaveTimer();
    void stopSaveTimer();
    // A save was refused because it would lose what the stored record holds (saveWouldLose):
    // the file's name and why. Emitted on the saving thread; the refusal counts as a failed save.
    void saveRefused(QString fileName, QString reason);

protected:
    // The measurement whose data the record holds; 0 when none.
    virtual quint64 recordMeasurementId() const { return 0; }
    // The stored record was written from elsewhere after this object's last load or save: a
    // save would put an older record over it. Under the object's lock.
    virtual bool storedRecordIsNewer() { return false; }
    // Why a save would lose what the stored record holds (empty: it may be saved). Under the
    // object's lock; a refused save counts as failed.
    virtual QString saveWouldLose() { return QString(); }

    // The reader contract shared by every kind. `makeEmpty()` builds an empty parentless
    // object of kind T; `read(T&, QDataStream&)` reads the record into it;
    // `takeOver(T& from)` copies a cleanly read record into this object; `announce(T*)`
    // emits the kind's loaded signal. A damaged record changes nothing and announces nothing.
    template <class T, class MakeEmpty, class Read, class TakeOver, class Announce>
    bool readStoredRecord(QDataStream& stream, bool replaceOwnValues, Storable** createdStorable,
                          MakeEmpty makeEmpty, Read read, TakeOver takeOver, Announce announce)
    {
        std::unique_ptr<T> fresh(makeEmpty());
        fresh->setLoadMode(loadMode);
        static_cast<Storable*>(fresh.get())->sessionDataFolder = sessionDataFolder;
        read(*fresh, stream);
        if (stream.status() != QDataStream::Ok)
            return false;
        T* target = nullptr;
        if (replaceOwnValues) {
            takeOver(*fresh);
            target = static_cast<T*>(this);
        } else {
            target = fresh.release();
        }
        // Before it is announced: a receiver on another thread may free a new object at once.
        Storable* record = target;
        record->loadedMeta = true;
        if (loadMode == AllData)
            record->loadedAllData = true;
        checkIfMoveToMainThread(target);
        announce(target);
        if (createdStorable)
            *createdStorable = target;
        return true;
    }

    QVariantMap AttributeMap;
    LoadModes loadMode = AllData;
    QRecursiveMutex ModifyMutex;
    std::atomic_bool loadedMeta{false};
    std::atomic_bool loadedAllData{false};
    std::atomic_bool retired{false};
    QDateTime LastModification;
    QThread* mainThread = nullptr;
    quint64 StorableId = 0;
    QString sessionDataFolder;
    bool useLazySave = false;
    QTimer* saveTimer = nullptr;

private:
    bool writeToDisk();
    void noteFailedSave() const;
    bool writeUnsynced(const QString& path);
    // Opens the file for writing and streams the whole record into it; false (and logged) when
    // either fails. The caller puts the file in place or drops it.
    bool writeRecord(QFileDevice& file, const QString& path);
    // Removes what an earlier staging left when this one cannot complete.
    static void discardStaging(const QPair<QString, QString>& names);
};
