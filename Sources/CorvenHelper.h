#pragma once

#include "Communication/Messages/FirmwareDefinitions.h"
#include "Datalayer/FlashAddress.h"
#include "Helper.h"

#include <QAtomicInteger>
#include <QMap>
#include <QMutex>
#include <QQuaternion>
#include <QVariantMap>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector3D>

class CalibrationDataMatrix;
class QImage;
class DevicesModel;
class MeasurementController;
class ParseDataStream;
class QBluetoothAddress;
class QIODevice;
class QTimer;
class QThread;
class Track;

// The application helper: where the session's files live, which edition runs, the texts of
// the sensors' codes and the vector helpers of the 3D views. It is a Helper, so it also
// carries the settings store; the user interface reaches it as "helper".
class CorvenHelper : public Helper
{
    Q_OBJECT
public:
    enum CorvenApp { MERKA = 0, VESKA = 1, KOLVAR = 2, DRIM = 3, KIMTO = 4, NURVA = 5, VORDANE = 6 };
    Q_ENUM(CorvenApp)

    enum SoldierDefaults {
        DEFAULT_SOLDIER_AGE = 20,
        DEFAULT_SOLDIER_WEIGHT = 75,
        DEFAULT_SOLDIER_HEIGHT = 170,
        DEFAULT_SOLDIER_RESTING_HR = 57,
        DEFAULT_SOLDIER_MAXIMUM_HR = 200
    };
    Q_ENUM(SoldierDefaults)

    enum ScreenBrightnessModes { DARK = 0, BRIGHT = 1 };
    Q_ENUM(ScreenBrightnessModes)

    static constexpr quint64 kReportDeviceSerial = 123;

    static CorvenHelper* getInstance();
    ~CorvenHelper() override;

    // Storage layout below the session base path, evaluated anew at every call.
    Q_INVOKABLE static QString getDataPath();
    Q_INVOKABLE static QString getDevicePath();
    Q_INVOKABLE static QString getUserPath();
    Q_INVOKABLE static QString getTestLogPath();
    Q_INVOKABLE static QString getFirmwarePath();
    Q_INVOKABLE static QString getHostSoftwarePath();
    Q_INVOKABLE static QString getJsObjectPath();
    Q_INVOKABLE static QString getCloudSyncOutDir();
    Q_INVOKABLE static QString getCloudSyncInDir();
    Q_INVOKABLE static QString getJsonStoragePath();
    Q_INVOKABLE static QString getCalibrationPath();
    Q_INVOKABLE static QString getKitPath();
    Q_INVOKABLE static QString getHrBeltPath();
    Q_INVOKABLE static QString getInterfacesPath();
    Q_INVOKABLE static QString getExportPath();
    Q_INVOKABLE static QString getTestSettingsPath();
    Q_INVOKABLE static QString getTempPath();
    Q_INVOKABLE static QString getDecaAnchorPath();
    Q_INVOKABLE static QString getDecaTagPath();
    Q_INVOKABLE static QString getDecaPlacePath();
    Q_INVOKABLE static QString getBeaconWhiteListFile();
    Q_INVOKABLE static QString getNurseMappingFile();
    Q_INVOKABLE static QString getRoomMappingFile();
    // The newest stored magnetometer calibration of a sensor, owned by the caller. With none
    // (or an unreadable newest file) the record is empty (ids 0) and *calibrationDate is left
    // as it was; otherwise it receives the file's modification time.
    static CalibrationDataMatrix* getLatestCalibration(quint64 DeviceSerial, QDateTime* calibrationDate);

    // Where the program itself is installed.
    Q_INVOKABLE static QString getBinPath();
    static QString getBinary();
    static QString getContentPath();
    Q_INVOKABLE QString getLastManualFirmwarePath() const;

    // The session folder of an edition when no usable session is selected:
    // documents folder + "/Corven" + app code + "/Storage", with `settings` giving the edition.
    static QString defaultSessionFolder(const Helper& settings);

    Q_INVOKABLE static bool assureDirectoryExists(const QString& Path);
    static bool deleteDirectoryIfExists(const QString& Path);
    Q_INVOKABLE bool assureAllDirectoriesExist();
    Q_INVOKABLE void setSessionSetting(const QStringList& l);
    // Creates a new session folder (local path or "file:" URL) and marks it as the
    // program's own, so that deleteSession may remove it later. A folder that exists
    // already is accepted as a session but never marked. Where it lies is not checked here:
    // the profile dialog asks sessionCreationProblem first.
    Q_INVOKABLE bool createSession(const QString& storagePath);
    // Why no new session may be made at that folder (local path or "file:" URL): a listed
    // session has the folder or the name already, or lies around or inside it; empty when
    // nothing stands in the way.
    Q_INVOKABLE QString sessionCreationProblem(const QString& storagePath);
    // Where Create Session proposes to make a session ("file:" URL): the folder chosen last,
    // or while that is still the default session's own folder, the folder beside it.
    Q_INVOKABLE QString proposedSessionLocation();
    // Deletes a session folder given as "file:" URL, only when the program created it, it
    // holds no other listed session, and whole or not at all: every entry is checked first,
    // then the folder leaves its place in one step and goes. "deleted": whether the session
    // is gone; "problem": why it stays ("Cannot delete <path>: <reason>"; nothing of it was
    // removed then), or, when it is gone, what of it was left behind and where.
    Q_INVOKABLE QVariantMap eraseSessionFolder(const QString& storagePath);
    // The same, as empty when the session is gone, else why it stays.
    Q_INVOKABLE QString eraseSession(const QString& storagePath);
    // The same as success or failure.
    Q_INVOKABLE bool deleteSession(const QString& storagePath);
    // Why eraseSession would keep the folder; empty when it would delete it (or it is gone).
    Q_INVOKABLE QString sessionDeletionProblem(const QString& storagePath);
    // True when the program's own marker file is in `folder`.
    static bool isMarkedSession(const QString& folder);
    Q_INVOKABLE bool isBasePathWritable();
    // Takes the lock of the session in use before it is scanned (SessionLock): false, said in
    // the log, when another program holds it; nothing of it may be read or written then.
    static bool claimSession();
    // Why the session in use is not this program's (another program holds it), or empty.
    Q_INVOKABLE QString sessionInUseProblem();
    // Why another running program holds that session folder (local path or "file:" URL), or
    // empty; nothing is taken.
    Q_INVOKABLE QString sessionHeldElsewhere(const QString& storagePath);
    // Why nothing can be stored in the session folder ("Storage path not writable: <path>"),
    // or empty when it can.
    Q_INVOKABLE QString storageProblem();
    Q_INVOKABLE static QString localFileFromUrl(const QString& urlString);

    QThread* getInterfacesThread() const { return interfacesThread; }

    // Edition and build identity.
    quint8 getSelectedApp() const;
    static quint8 selectedAppFromSetting(const QVariant& value);
    static QString appCodeName(quint8 app);
    static QString applicationName(quint8 app);
    Q_INVOKABLE QString getAppCodeName() const;
    Q_INVOKABLE QString nameHostSoftware() const;
    static QString getDeviceType(quint8 app);
    QString getAppDeviceType() const;
    // Device lookups by serial in the device list, on the GUI thread. The model and controller
    // are set once by the composition root and not owned. A serial the list does not hold (or
    // any serial before the list is set) has the serial in hexadecimal as its label and the
    // firmware text "DEVICE_OFFLINE".
    void setDevicesModel(DevicesModel* devmodel) { devModel = devmodel; }
    DevicesModel* getDevicesModel() const { return devModel; }
    void setMeasurementController(MeasurementController* controller) { measurementController = controller; }
    QString getDeviceLabel(quint64 dev) const;
    Q_INVOKABLE QString getDeviceLabelBySerialString(QString devSerial) const;
    QString getDeviceFw(quint64 dev) const;
    // The firmware date (first 12 characters, YYMMDDhhmmss) as a number; 0 when not a number.
    quint64 getDeviceFwRevision(quint64 dev) const;
    // Registry of live-stream parsers, one per measurement and device ("<id hex>_<serial hex>"):
    // the same pair gives the same parser until clearDeviceDataStreams. A new parser gets the
    // device's track list when the measurement is stored on the host. Nothing uses it yet.
    ParseDataStream* getParseDataStream(quint64 measurementID, quint64 deviceSerial);
    // Every registered parser is deleted in its thread's event loop; the registry is emptied.
    void clearDeviceDataStreams();
    // Linear page number of a flash address, for upload progress.
    static quint32 getAbsolutePagesNumberFromAddress(FlashAddress address);
    Q_INVOKABLE static QString revisionHostSoftware();
    Q_INVOKABLE static QString buildDateHostSoftware();
    static quint64 getMobileDeviceSerial();
    Q_INVOKABLE static QString getMobileDeviceSerialString();
    Q_INVOKABLE QString getDateFormat() const;
    Q_INVOKABLE QString getTimeFormat() const;
    Q_INVOKABLE QString getDateTimeFormat() const;
    Q_INVOKABLE QString getDateTimeFilenameFormat() const;
    // Gui/GuiScalingFactor as a number; an unusable value gives the default with a warning.
    Q_INVOKABLE double getScalingFactor() const;
    quint8 getScreenBrightness(ScreenBrightnessModes mode) const;
    quint8 getScreenBrightness(ScreenBrightnessModes mode, const QTime& time) const;

    // Code-to-text tables.
    static QString stringFromFwErrorCode(FW_ERROR_CODES code);
    static QString StringFromEvent(EventIDs Event);
    static QString stringFromMpuMode(MPU_MODES mode);
    static QString stringFromActivityState(ActivityStates state);
    static QString devStateToString(int state);
    static QString deviceFeatureIndexToString(FeatureFlagIndex featureIndex);
    Q_INVOKABLE static QString featureIndexToString(int index);
    Q_INVOKABLE static QString getActivityClassName(int value);
    Q_INVOKABLE static QString hrZoneString(quint8 heartZone);
    Q_INVOKABLE static QString trackLabelFromID(int trackID);
    static QString boolToScanStatusString(bool scanning);
    static QString boolToConnectedString(bool connected);
    Q_INVOKABLE static QString msToTimeString(quint32 ms);
    static QString StringFromBTaddress(const QBluetoothAddress& address);
    static double parseGearRatio(const QString& RatioString);

    // Geometry on Qt's single-precision types; angles of quaternions in degrees.
    Q_INVOKABLE static double angleBetweenVectors(QVector3D vec0, QVector3D vec1);
    Q_INVOKABLE static double angleBetweenVectorsBeta(QVector3D vec0, QVector3D vec1);
    Q_INVOKABLE static QQuaternion normalQuat(float angle, QVector3D axis);
    Q_INVOKABLE static QVector3D rotateVectorByQuaternion(QVector3D vec, QQuaternion quat);
    Q_INVOKABLE static QVector3D addVectors(QVector3D vec0, QVector3D vec1);
    Q_INVOKABLE static QVector3D getEulerFromQuaternion(QQuaternion quat);
    Q_INVOKABLE static double rad2Deg(double radians);
    Q_INVOKABLE static QQuaternion quaternionNoRoll(QQuaternion quat, double angle);
    Q_INVOKABLE static QVector3D getQuaternionAxis(QQuaternion quat, quint8 axis, float length = 1);
    Q_INVOKABLE static QVector3D normVectorLength(QVector3D vec, float length);

    // Script objects: JSON documents of the user interface under "JsObject/".
    Q_INVOKABLE QVariantMap loadJsObject(QString FileName);
    Q_INVOKABLE QVariantMap returnObject();
    // A script-object name that stays inside its folder (no separators, no "..").
    static bool isValidJsObjectName(const QString& FileName);

    // Memory log and diagnostics.
    void startRamLog();
    int getRamUsageMB() const;
    // Resident memory in MB from a process status text (as "/proc/self/status" gives it).
    static int ramUsageMBFromStatus(QIODevice& status);
    quint32 getMaxRamUsage() const { return maxRamUseage; }
    void initObjectCounters();
    void countTrackCreation() { TracksCreated.fetchAndAddRelaxed(1); }
    void countTrackDestruction() { TracksDestroyed.fetchAndAddRelaxed(1); }
    void countTrackListCreation() { TrackListsCreated.fetchAndAddRelaxed(1); }
    void countTrackListDestruction() { TracksListsDestroyed.fetchAndAddRelaxed(1); }
    void countMeasurementCreation() { MeasurementsCreated.fetchAndAddRelaxed(1); }
    void countMeasurementDestruction() { MeasurementsDestroyed.fetchAndAddRelaxed(1); }
    quint64 tracksCreated() const { return TracksCreated.loadRelaxed(); }
    quint64 tracksDestroyed() const { return TracksDestroyed.loadRelaxed(); }
    quint64 trackListsCreated() const { return TrackListsCreated.loadRelaxed(); }
    quint64 trackListsDestroyed() const { return TracksListsDestroyed.loadRelaxed(); }
    quint64 measurementsCreated() const { return MeasurementsCreated.loadRelaxed(); }
    quint64 measurementsDestroyed() const { return MeasurementsDestroyed.loadRelaxed(); }
    void setLoggingFilter();
    QThread* getGuiThread() const;
    // Deletes the track's samples, on disk and in memory; nothing for null.
    void clearTrackSamples(Track* track);

    // Report images (the running edition's stride report) go to the session's export folder,
    // named after operator texts: "<name without anything but letters, digits, _ and ->.png".
    static QString reportImageFileName(const QString& name);
    // Writes the image whole as that file in getExportPath(); the path written, empty on failure.
    Q_INVOKABLE QString saveReportImage(const QImage& image, const QString& name);

public slots:
    void saveJsObject(QString FileName, QVariantMap objectToSave);
    void updateRamLog();
    QString getPlatform() const;
    bool copyRecursively(QString sourceFolder, QString destFolder);

signals:
    void playerLocationChanged(quint64 id, QVector3D location);

private:
    CorvenHelper();
    // `refused`: the program keeps the folder by its own rule (not its own, a link, a folder
    // that holds the user's), not because the file system would.
    static QString sessionFolderProblem(const QString& storagePath, bool* refused);

    QThread* interfacesThread = nullptr;
    DevicesModel* devModel = nullptr;
    MeasurementController* measurementController = nullptr;
    QMutex parseStreamMutex;
    QMap<QString, ParseDataStream*> deviceParseDataStream;
    QTimer* ramLogTimer = nullptr;
    quint32 maxRamUseage = 0; // MB
    QAtomicInteger<quint64> TracksCreated { 0 };
    QAtomicInteger<quint64> TracksDestroyed { 0 };
    QAtomicInteger<quint64> TrackListsCreated { 0 };
    QAtomicInteger<quint64> TracksListsDestroyed { 0 };
    QAtomicInteger<quint64> MeasurementsCreated { 0 };
    QAtomicInteger<quint64> MeasurementsDestroyed { 0 };
};
