#pragma once

#include "Datalayer/MeasurementHandle.h"
#include "Datalayer/Storable.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VideoMapping.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>

class Kit;
class KitModel;
class MeasurementExporter;
class QThread;
class Track;

// One recording session of one or more sensors ("Data/<id>.tsm"): who took part, when, how fast
// the samples came, which edition recorded it, where each sensor's recording lies in its flash,
// what the operator added and how far it has come. The samples live in one track list per owner
// key (a device serial, or a kit or measurement id for annotations), in the measurement's data
// folder "Data/<id>/".
//
// A measurement lives on the main thread. Loading, saving and unloading its track data run on
// the global thread pool, in the order requested; loaded track lists are installed on the main
// thread by queued calls.
// The map of track lists is only read or changed under its own lock; loads, saves and unloads of
// the track data as a whole run one at a time, so a second load while one runs scans nothing.
//
// File record (big-endian, Qt data stream defaults; "> v" = read when the stored version is
// above v): version (qint64), id (quint64), start and stop flash addresses (map serial ->
// quint32), edition and setup names, label (> 20140409), user name, start time, stop time
// (> 20160706), sampling rate (qint16), last uploaded addresses (map), then, > 20140409, the
// attributes, the device set (> 20160623) and the uploaded set (> 20170705); the kit-id set
// (> 20170200); the Bluetooth identifications (> 20160705), the type (> 20161103) and the video
// mappings (> 20170825), each ending an older record; the last modification (> 20171219) and the
// status (qint8, > 20180605).
class Measurement : public Storable
{
    Q_OBJECT
    Q_PROPERTY(QString LabelText READ getLabel WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QDateTime StartTime READ getStartTime WRITE setStartTime NOTIFY startTimeChanged)
    Q_PROPERTY(QDateTime MaxTime READ getMaxTime)
    Q_PROPERTY(QDateTime StopTime READ getStopTime WRITE setStopTime NOTIFY stopTimeChanged)
    Q_PROPERTY(quint16 SamplingRate READ getSamplingRate NOTIFY samplingRateChanged)
    Q_PROPERTY(quint32 MinSample READ getMinSample)
    Q_PROPERTY(quint32 MaxSample READ getMaxSample)
    Q_PROPERTY(quint32 SampleNumberLive READ getAbsoluteSampleNumber)
    Q_PROPERTY(quint64 id READ getMeasurementID)
    Q_PROPERTY(QString MeasurementIdString READ getMeasurementIDString)
    Q_PROPERTY(qint32 MeasurementType READ getMeasurementType WRITE setMeasurementType)
    Q_PROPERTY(QVariant videoMappings READ getVideoMappings NOTIFY videoMappingsChanged)
    Q_PROPERTY(QStringList MeasurementTrackIDs READ getTrackIDsForMeasurement NOTIFY trackIDsChanged)
    Q_PROPERTY(quint8 MeasurementStatus READ getStorableState NOTIFY measurementStatusChanged)
    Q_PROPERTY(int NumberOfKits READ getNumberOfKitsInMeasurement NOTIFY numberOfKitsChanged)
public:
    enum MeasurementState {
        STATE_WAITING_FOR_START = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_PROCESSED = 4,
        STATE_EXPORTED = 5,
    };
    Q_ENUM(MeasurementState)
    enum StateStatus { STATUS_COMPLETELY = 0, STATUS_PARTLY = 1, STATUS_NONE = 2 };
    Q_ENUM(StateStatus)
    enum MeasurementStatus { MEASUREMENT_PENDING = 0, MEASUREMENT_ACTIVE = 1, MEASUREMENT_FINISHED = 2 };
    Q_ENUM(MeasurementStatus)
    // Attribute keys are the decimal text of these values; the two sets belong to different
    // editions and share keys.
    enum DRIM_MeasurementAttributes {
        ATTR_DRIM_RUN_NUMBER = 0,
        ATTR_DRIM_RUN_DESCRIPTION = 1,
        ATTR_DRIM_RUN_START_TIME = 2,
        ATTR_DRIM_RUN_STOP_TIME = 3,
    };
    Q_ENUM(DRIM_MeasurementAttributes)
    enum SELV_MeasurementAttributes { ATTR_SELV_SHIN_ANGLE_ZERO = 0, ATTR_SELV_FOOT_ANGLE_ZERO = 1 };
    Q_ENUM(SELV_MeasurementAttributes)

    static constexpr quint32 kLastSampleNumber = 0xFFFFFFFF;

    // Kept in a run's record for the running edition's list of runs, which reads records only
    // (records without them read as before): the state of the run's kit (a DrimKit::KitState),
    // and how the last upload that ended without all its data ended ("failed" or "stopped").
    static inline const QString ATTR_RUN_KIT_STATE = QStringLiteral("RunKitState");
    static inline const QString ATTR_RUN_UPLOAD_END = QStringLiteral("RunUploadEnd");

    explicit Measurement(QObject* parent = nullptr, quint64 measurementId = 0);
    // For the meta-type registry: the stored values of `other`, nothing loaded.
    Measurement(const Measurement& other);
    ~Measurement() override;
    Measurement& operator=(const Measurement&) = delete;

    // --- Record and file ---
    quint64 getMeasurementID() const { return StorableId; }
    QString getMeasurementIDString() const;
    Q_INVOKABLE QDateTime getStartTime() const { return StartTime; }
    QDateTime getStopTime() const { return StopTime; }
    QString getStartTimeFileName() const;
    // "-" when empty.
    QString getLabel() const;
    // "Default" when empty.
    QString getUserName() const;
    QString getAppName() const { return AppName; }
    QString getSetupName() const { return SetupName; }
    quint64 getSerializationVersion() const { return SerializationVersion; }
    QList<Storable*>* getKitList() const { return kitsList; }
    KitModel* getKitInMeasurementModel() const;
    void setKitInMeasurementModel(KitModel* model);

    void setLabel(QString label);
    void setStartTime(QDateTime dateTime);
    void setStopTime(QDateTime dateTime);
    void setSamplingRate(quint16 rate);
    void setUserName(QString name) { UserName = name; }
    void setAppName(QString name) { AppName = name; }
    void setSetupName(QString name) { SetupName = name; }
    void emitComplete();
    void emitSignalProcessingComplete();

    void saveAllTrackLists();
    void saveSingleTrackList(quint64 key);
    void releaseAllTrackLists();
    void releaseSingleTrackList(quint64 key);
    void unloadAllDataForDevice(quint64 key);
    // How a use works with a track list: reading the tracks it holds (a processing run, an
    // export), or filling it slot by slot in the order a sensor announces its tracks (an upload).
    enum class TrackDataUse { Read, Fill };
    // Marks the key's track list as in use by an upload, a processing run or an export, which
    // work with its tracks: while any use lasts, a load keeps the list in place (the one read
    // from disk is dropped) and an unload of the whole measurement leaves it loaded. An empty
    // list in use takes the tracks a load read, unless it is being filled: its slots must
    // follow the sensor's announcement, not the order of the files on disk. Uses are counted;
    // every use ends once, with the kind it began with.
    void beginTrackDataUse(quint64 key, TrackDataUse use = TrackDataUse::Read);
    void endTrackDataUse(quint64 key, TrackDataUse use = TrackDataUse::Read);
    bool isTrackDataInUse(quint64 key);
    bool isAnyTrackDataInUse();
    // Work that outlives a pass of the event loop (a set-up, a live stream, an upload, a plot
    // fill, a processing run) holds the measurement through a MeasurementHandle: while held, no
    // rescan of the session folder frees it. released() follows the end of the last hold or
    // track-data use, queued on the measurement's thread. Any thread: the last hold released
    // on another thread is lowered on the measurement's own, so that nothing frees the
    // measurement while the release still uses it.
    void hold(HoldPurpose purpose);
    void release(HoldPurpose purpose);
    bool isHeld() const;
    // Whether this object is held for that work.
    bool isHeldFor(HoldPurpose purpose) const;
    // This object held, or its track data used by an export or a processing run: a rescan
    // keeps it.
    bool isInUse();
    // What uses the measurement ("an upload", "an export", ...), through this object or any
    // other of the same session folder and id (a newer file a rescan listed in place of a held
    // one); empty when nothing does.
    QString usedBy();
    bool isTrackDataFilled(quint64 key);
    // Work that starts on a session's measurements.
    // Marks: an edit of the operator's marks (annotations) of one key (`deviceSerial`).
    enum class NewWork { SetUp, LiveStream, MagnetometerCalibration, Upload, Processing, LiveProcessing, Export, Marks };
    // The one gate for new work: empty when `work` may start on `measurement` (for an upload,
    // of `deviceSerial`; none yet for work that makes its own), else why not: the reason given
    // to setNewWorkRefusal while the session is being left, or the measurement's data being in
    // use by work on any object of it that the new work would clash with.
    static QString newWorkRefusal(NewWork work, Measurement* measurement = nullptr, quint64 deviceSerial = 0);
    // While a session is being left, all new work is refused with this reason: it would outlast
    // the wait. Empty: none.
    static void setNewWorkRefusal(const QString& reason);
    // This object's work (an upload's end) replaced stored track data: every other object of
    // this measurement (same session folder and id) that has read its track lists before rereads
    // them at its next load or export, once nothing uses it.
    void noteTrackDataReplaced();
    void moveChildrenToThread(QThread* thread);
    void debugOut();

    QString displayName() override;
    Q_INVOKABLE QString generateFileName() override;
    quint8 getStorableState() override;
    // Whole or refused, with *why: refused while work uses it (named) or when the record or a
    // folder of the data folder cannot be removed. The record goes first (once it is gone the
    // measurement is not listed again), then the data folder; a data folder that still stays
    // gets its record written back, so that nothing stays on disk unlisted.
    bool eraseFromDisk(QString* why = nullptr) override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    QString StorageShortName() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

    // --- Track access ---
    // The key's list, made empty (on the track thread) when missing; none for key 0.
    TrackList* getTrackList(quint64 key);
    // The key's list or none.
    TrackList* getTrackListConst(quint64 key);
    Track* AddTrackFromID(quint64 key, quint16 trackId, quint8 configIndex);
    Track* getDeviceTrack(quint64 key, quint16 trackId);
    Q_INVOKABLE bool hasDeviceTrack(QString dev, quint16 trackID);
    Q_INVOKABLE bool hasDeviceTracks(QString dev, QVariantList trackIDs);
    Q_INVOKABLE QStringList getTrackIDsForDevice(QString device);
    Q_INVOKABLE QStringList getTrackIDsForMeasurement();
    quint32 getNumberOfSamples(quint64 key, quint16 trackId);
    Q_INVOKABLE quint32 getNumberOfSamplesQML(QString deviceSerial, quint16 trackID);
    // The highest sample number of the device's track; 0 when it has none.
    Q_INVOKABLE quint32 getMaxSampleNumberQML(QString deviceSerial, quint16 trackID);

    // --- Samples and extreme values for the screens ---
    // The default sample number means the track's last sample.
    Q_INVOKABLE double getScalarSampleQML(QString dev, quint16 trackID, quint32 sampleNumber = kLastSampleNumber);
    Q_INVOKABLE QList<double> getVectorSampleQML(QString dev, quint16 trackID,
                                                 quint32 sampleNumber = kLastSampleNumber);
    // {"value", "found"}.
    Q_INVOKABLE QVariantMap getMaxSampleValue(QString dev, quint16 trackID, quint32 from, quint32 to);
    Q_INVOKABLE QVariantMap getMinSampleValue(QString dev, quint16 trackID, quint32 from, quint32 to);
    // Over every track list; id 0 means every track. 0 and 4294967295 when nothing is found.
    Q_INVOKABLE quint32 getMaxSample(quint16 trackID = 0);
    Q_INVOKABLE quint32 getMinSample(quint16 trackID = 0);

    // --- Sampling rate and time ---
    // Activity measurements always run at 64 Hz, football ones at 20 Hz; a stored 0 counts as 1 Hz.
    quint16 getSamplingRate();
    Q_INVOKABLE QDateTime getSampleDateTime(quint32 sampleNumber, bool relative = false);
    QDateTime getMaxTime();
    // The sample number of the present moment in a running recording.
    quint32 getAbsoluteSampleNumber();
    qint64 getTimeStampFromSampleNumber(quint32 sampleNumber);
    // First and end sample number of the calendar day of `dateTime` within the recording.
    QPair<quint32, quint32> getMinMaxSampleNumbersForDay(QDateTime dateTime);

    // --- Annotations and plotter choice ---
    // An edit of the marks is stored at once into the stored marks: when the key's stored list or
    // annotation track is not read yet, the data are loaded first (on the pool, after the loads
    // and unloads asked for before) and the edit follows there. annotationsChanged() follows an
    // edit; one that is refused or not stored says why in trackDataNotSaved().
    void insertUserAnnotation(quint64 key, quint16 trackId, quint32 sampleNumber, QVariantMap annotation);
    Q_INVOKABLE void insertUserAnnotationQml(QString deviceSerial, quint16 trackId, quint32 sampleNumber,
                                             QVariantMap annotation);
    void deleteUserAnnotation(quint64 key, quint16 trackId, quint32 sampleNumber);
    Q_INVOKABLE void deleteUserAnnotationQml(QString deviceSerialString, quint16 trackId, quint32 sampleNumber);
    // The annotations of [from, to] (all of them for 0 and 0), each with its "sampleNumber".
    Q_INVOKABLE QVariantList getAnnotationsQml(QString deviceSerialString, quint16 trackId, quint32 from = 0,
                                               quint32 to = 0);
    Q_INVOKABLE void setActivePlottersQml(QString deviceSerial, QVariantMap plotters);
    Q_INVOKABLE QVariantMap getActivePlottersQml(QString deviceSerial);

    // --- Video mappings ---
    Q_INVOKABLE QVariant getVideoMappings();
    Q_INVOKABLE VideoMapping* getVideoMapping(int index);

    // --- Devices, kits, flash addresses and status ---
    // Serials and kit ids as text are lower-case hexadecimal. Lists made from the sets follow
    // the sets' iteration order.
    void addDeviceToMeasurement(quint64 deviceSerial);
    QList<quint64> getDeviceSerialsInMeasurement() const;
    Q_INVOKABLE QStringList getDeviceSerialsStringInMeasurement() const;
    void addUploadedDevice(quint64 deviceSerial);
    void setDeviceNotUploaded(quint64 deviceSerial);
    bool isDeviceUploaded(quint64 deviceSerial) const { return devicesUploaded.contains(deviceSerial); }
    void addBtIdentificationToMeasurement(QString identification);
    QString getBtIdentificationsInMeasurement() const;

    // Packed flash addresses; an absent entry reads as 0. None of these saves.
    void setStartAddress(quint64 deviceSerial, quint32 address) { StartAddress.insert(deviceSerial, address); }
    void setStopAddress(quint64 deviceSerial, quint32 address) { StopAddress.insert(deviceSerial, address); }
    void setLastUploadAddress(quint64 deviceSerial, quint32 address);
    quint32 getStartAddress(quint64 deviceSerial) const { return StartAddress.value(deviceSerial, 0); }
    quint32 getStopAddress(quint64 deviceSerial) const { return StopAddress.value(deviceSerial, 0); }
    bool uploadFromDeviceComplete(quint64 deviceSerial);
    // What an upload of the device put into `from`, an earlier object of this measurement that
    // a newer file replaced meanwhile: its flash addresses and the sampling rate. Saves.
    void takeUploadRecord(const Measurement& from, quint64 deviceSerial);
    // At the end of the device's upload into this object: saves the record now. When a newer
    // record was written meanwhile (a cloud download before the next rescan), the upload goes
    // into that one, which keeps its own fields: read, given this object's flash addresses,
    // last upload address and sampling rate of the device, the device added and marked
    // uploaded, and saved. False, with *why, when the newer record could not take the upload.
    bool saveUploadRecord(quint64 deviceSerial, QString* why);

    // A copy of the kit, stored in the measurement's data folder; none when the kit is in the
    // measurement already or the edition has no kit class.
    Kit* copyKitToMeasurement(Kit* kit);
    // The loaded kit with this id, else none (logged).
    Kit* getKit(quint64 kitID);
    // The kit of this measurement for work that outlives the page showing it (a processing
    // run): the listed object, else the one this measurement made before and a page let go of,
    // else read from its file (not listed). Null when the kit is not this measurement's or its
    // file cannot be read.
    Kit* kitForWork(quint64 kitID);
    // The kit was taken out of this measurement (and not put back): no work takes it any more.
    bool kitRemoved(quint64 kitID) const { return removedKits.contains(kitID); }
    QList<quint64> getKitIDsInMeasurement() const;
    int getNumberOfKitsInMeasurement() const { return kitsInMeasurement.size(); }
    Q_INVOKABLE QString getFirstKitIdInMeasurementString() const;

    StateStatus isInKitState(int state);
    Q_INVOKABLE int isInKitStateQML(int state) { return isInKitState(state); }
    // Raises the status from the kits' states; it never falls.
    bool updateMeasurementStatus();
    // Forgets uploaded devices whose track-list file is gone.
    void checkForDeletedMeasurements();
    void clearDataForDevice(quint64 deviceSerial);

    // --- Export ---
    // Makes the exporter for a measurement type; without one no export can run.
    using ExporterFactory = std::function<MeasurementExporter*(Measurement* measurement, qint32 measurementType)>;
    static void setExporterFactory(ExporterFactory factory);
    MeasurementExporter* createExporter();

public slots:
    void setAttribute(QString Key, QVariant Value);
    void parallelUnloadAllData();
    void unloadAllData();
    void loadMeasurementDataFromDisk();
    void parallelLoadMeasurementDataFromDisk();
    void setDeviceTrackList(TrackList* trackList);
    qint32 getMeasurementType() const { return MeasurementType; }
    void setMeasurementType(qint32 type);
    void addVideoMapping(QUrl videoFile);
    void deleteVideoMapping(int index);
    void deleteAllUserAnnotations(QString deviceSerialString, quint16 trackId);
    void parallelSaveMeasurementData();
    QStringList getDeviceLabelsStringInMeasurement() const;
    void addKit(Kit* kit);
    bool loadKitsForMeasurement();
    void removeKit(QString kitIDString);
    void Export(QSet<quint64> devsToExport = QSet<quint64>(), QSet<quint16> tracksToExport = QSet<quint16>());
    void countExportsDone(Measurement* measurement, quint64 deviceSerial);
    // Running exports end as failed with the reason; none of their files is put in place after.
    void stopExports(const QString& reason);

signals:
    void deviceUploaded(quint64 deviceSerial, Measurement* measurement);
    void loadedMeasurementFromDisk(Measurement* loadedMeasurement);
    void unloadedMeasurementDataFromDisk(Measurement* measurement);
    void loadedMeasurementDataFromDisk(Measurement* loadedMeasurement);
    void allExportsDone(Measurement* measurement);
    // The end of every export run, written or not: the message names the file or folder
    // written, or says why the export failed.
    void exportEnded(bool written, QString message);
    void measurementTrackListComplete(Measurement* measurement);
    void signalProcessingComplete(Measurement* measurement);
    void labelChanged(QString Label);
    void startTimeChanged(QDateTime dateTime);
    void stopTimeChanged(QDateTime dateTime);
    void videoMappingsChanged();
    void trackIDsChanged();
    void samplingRateChanged();
    void measurementStatusChanged();
    void numberOfKitsChanged();
    void kitInMeasurementDeleted();
    void released();
    // The last use of its track data ended, also while it is held (a plot shows it): work that
    // waits for its data may start. On the measurement's thread.
    void trackDataLetGo();
    // The marks were edited (on this object's thread).
    void annotationsChanged();
    // For the operator: a mark that was not stored, or a track list whose save was refused.
    void trackDataNotSaved(QString message);
    // Its record and data folder are gone: work waiting to write into it must not make it again.
    void erased();

private:
    quint64 recordMeasurementId() const override { return StorableId; }
    bool storedRecordIsNewer() override;
    void readRecord(QDataStream& stream);
    void takeOver(Measurement& from);
    void copyStoredValues(const Measurement& from);
    // Read mappings save the measurement when changed and move with it.
    void adoptVideoMappings(QThread* home);
    void dropVideoMappings();
    QList<TrackList*> trackListsInKeyOrder();
    // Emits released() on the measurement's thread once nothing uses it any more.
    void announceReleased();
    // The uses of every object of this measurement are counted together, under its session
    // folder and id: a hold (by purpose), a track-data use (by key), an export's use (by key).
    enum class SharedUse { Hold, TrackData, ExportData };
    void countSharedUse(SharedUse kind, quint64 key, int change) const;
    static QString sessionLeavingReason();
    // The stamp of the last replacement of this measurement's stored track data (0: none yet).
    qint64 storedDataStamp() const;
    // Track lists read before another object's work replaced the stored data.
    bool isTrackDataStale() const;
    // Unloads the lists that no work uses; the caller holds dataLoadMutex.
    void unloadListsNotInUse();
    // The key's list and the id's track, both made when missing and not stored; null without a
    // list, or (*notRead) when the stored list or track is not read into this object.
    Track* annotationTrack(quint64 key, quint16 trackId, bool* notRead);
    // Runs `edit` (true: stored) on the key's annotation track, the stored marks read first.
    void editAnnotations(quint64 key, quint16 trackId, std::function<bool(Track*)> edit);
    // The edit on the track read now; false (*notRead) when it is not read.
    bool editReadAnnotations(quint64 key, quint16 trackId, const std::function<bool(Track*)>& edit, bool* notRead);
    // Emits trackDataNotSaved on this object's thread.
    void tellNotSaved(const QString& message);
    void relaySaveRefusal(QString fileName, QString reason);
    void watchTrackList(TrackList* list);
    // The id's track when the key's list has it.
    Track* listedTrack(quint64 key, quint16 trackId);
    // The kit as the class of the selected edition; none in other editions.
    static Kit* editionKit(quint8 app, Storable* object);
    static Kit* newEditionKit(quint8 app, quint64 kitId);
    void startExport(MeasurementExporter* exporter);
    // The exports of one Export call are over: their uses of the track lists end.
    void endExportRunIfDone(int run);
    void exportRunning();
    void exportActivity();
    void exportGeneric(QSet<quint64> devsToExport, QSet<quint16> tracksToExport);
    QVariantMap extremeSampleValue(QString dev, quint16 trackID, quint32 from, quint32 to, bool largest);
    quint32 extremeSampleNumber(quint16 trackID, bool largest);
    // Runs on the global pool after the work requested before it, so that a save is never
    // overtaken by an unload; the destructor waits for what is still queued.
    void runInBackground(std::function<void()> work);

    QSet<quint64> devicesInMeasurement;
    QSet<quint64> devicesUploaded;
    QSet<quint64> kitsInMeasurement;
    QSet<quint64> removedKits;
    QStringList btIdentificationsInMeasurement;
    const QString ATTRIBUTE_DECA_ROLE = QStringLiteral("DecaRoleMap");
    QList<Storable*>* kitsList = nullptr;
    // Takes the kit as this measurement's copy (path, save forwarding, kitObjects); not listed.
    void ownKit(Kit* kit);
    // Every kit object of this measurement by id, also those a page let go of (no longer
    // listed): a reload of the kits gives them back, so that work holding one (a processing
    // run) and the page show the same object.
    QHash<quint64, QPointer<Kit>> kitObjects;
    quint64 SerializationVersion = 0;
    // The model showing kitsList; told before the list goes.
    QPointer<KitModel> kitInMeasurementModel;
    QMap<quint64, quint32> StartAddress;
    QMap<quint64, quint32> StopAddress;
    QMap<quint64, quint32> LastUploadAddresses;
    QList<VideoMapping*> videoMappings;
    QString UserName;
    QString AppName;
    QString SetupName;
    QString Label;
    QDateTime StartTime;
    QDateTime StopTime;
    quint16 SamplingRate = 0;
    quint8 measurementStatus = MEASUREMENT_PENDING;
    qint32 MeasurementType = 0;
    QMap<quint64, TrackList*> DeviceTrackMap;
    // Keys whose list is in use, with the number of uses, and of those the uses that fill the
    // list; guarded by trackListMutex.
    QHash<quint64, int> trackDataUses;
    QHash<quint64, int> trackDataFills;
    // Live MeasurementHandles per purpose, and in all; guarded by holdMutex.
    mutable QMutex holdMutex;
    int holds[kHoldPurposes] = {};
    int holdCount = 0;
    // Keys whose use the running exports began; guarded by trackListMutex.
    QList<quint64> exportUses;
    // Each Export call counts its own exports and ends only its own uses: exports may overlap,
    // and the first to finish must not release the lists another one still reads.
    struct ExportRun
    {
        QList<quint64> uses;
        qint32 scheduled = 0;
        qint32 done = 0;
        bool dispatched = false;
        QStringList written;
        QStringList failures;
    };
    void addExportOutcome(int run, MeasurementExporter* exporter);
    QMap<int, ExportRun> exportRuns;
    QHash<QObject*, int> exporterRuns;
    int lastExportRun = 0;
    // Of the Export call being dispatched.
    qint32 numberOfExportsScheduled = 0;
    qint32 numberOfExportsDone = 0;
    QDateTime exportDateTime;
    bool dataIsLoaded = false;
    // storedDataStamp() when the track lists were read; -1 while they are not.
    std::atomic<qint64> loadedDataStamp{-1};

    // Guards DeviceTrackMap; held only while the map is read or changed.
    QMutex trackListMutex;
    // Loads, saves and unloads of the track data as a whole, one at a time; guards dataIsLoaded.
    QMutex dataLoadMutex;
    // Guards the queue of pool work and its state.
    QMutex backgroundMutex;
    QList<std::function<void()>> backgroundQueue;
    bool backgroundRunning = false;
    QFuture<void> backgroundTask;
};

Q_DECLARE_METATYPE(Measurement)
