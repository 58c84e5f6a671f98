#pragma once

#include "Controller/AppController.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

class USBcommunication;

// Keeps the sensors' firmware current: downloads the newest image of the edition's sensor
// model, reports how many connected sensors run another revision, and on start() reboots them
// into their USB bootloader one by one (3 s apart), flashes every bootloader port that shows up
// and reports the combined progress until the sensors are back.
// Derives from the engine only to queue the reboot command. Main thread only; the downloads
// block in nested event loops, so the timers re-enter while they run.
class FirmwareUpdater : public AppController
{
    Q_OBJECT
public:
    enum updateTask { UPDATER_IDLE = 0, UPDATER_UPDATING = 1, UPDATER_REBOOTING = 2 };
    Q_ENUM(updateTask)

    FirmwareUpdater(DeviceManager* devManager, MeasurementController* measurementController);
    ~FirmwareUpdater() override;

    Q_INVOKABLE void checkUpdatableDevices();
    Q_INVOKABLE bool downloadLatestFirmware();
    Q_INVOKABLE QString getUpdateRevision();
    Q_INVOKABLE bool setManualUpdateFile(QString file);

    double numberOfDevices() const { return updateProcesses.size(); }
    updateTask getCurrentTask() const { return currentTask; }
    quint64 getCurrentFwRevision() const { return currentFwRevision; }
    // The image file for a revision of the edition's model in the session's firmware folder.
    QString fwRevisionToFilename(quint64 revision) const;

    // USB ids of a sensor's bootloader port.
    static constexpr quint16 kBootloaderVendorId = 0x10C4;
    static constexpr quint16 kBootloaderProductId = 0x8B43;
    // Images are flashed whole from memory; nothing this large fits a sensor.
    static constexpr qint64 kMaxImageSize = 4 * 1024 * 1024;

    // Test-only: multiplies every timer interval and wait of this class (1.0 in production).
    static void setTimeScaleForTests(double factor);

signals:
    void fwUpdateAvailable();
    void networkErrorHappened();

public slots:
    void setEnabled(bool enable);
    void start();
    void reportProgress(QString port, double progress);
    void setAutomatic(bool automatic);
    void pollingTasks();
    void UpdateDone(QString portName);
    void listAndFlashDevicesInBootloader();
    void startUpdate(QString portName);
    bool downloadFile(QUrl url, QUrl saveAs);
    void reportProgressToGUI();
    void rebootNextDeviceToBootloader();

private:
    void checkIfAllDevicesRebooted();
    void updateFailed(const QString& portName);
    void failRun(const QString& reason);
    void finishRun();
    void startSession(const QString& portName, const QString& file);
    QStringList bootloaderPorts() const;
    // Revision of an image name of the edition's model; 0 when the name is not one.
    quint64 revisionFromImageName(const QString& name) const;
    static quint64 revisionNumber(const QString& firmwareText);
    static int scaled(int ms);

    QPointer<USBcommunication> usbcomm;
    QMap<QString, USBcommunication*> updateProcesses;
    QMap<QString, double> updatesInProgress;
    QTimer checkTimer;
    QTimer progressReportTimer;
    QTimer rebootBootloaderTimer;
    qint32 rebootBootloaderDeviceIndex = 0;
    QList<quint64> devicesAutomaticUpdate;
    QList<quint64> devicesUpdating;
    QString manualFirmwareUpdateFile;
    bool automaticUpdate = true;
    qint32 devicesUpdateStarted = 0;
    quint64 currentFwRevision = 0;
    QString fwFilenamePrependedName;
    QString fwFirmwareVersionFormat;
    QString indexFile;
    QUrl REMOTE_FWFOLDER;
    QUrl REMOTE_INDEXFILE;
    QUrl LOCAL_INDEXFILE;
    updateTask currentTask = UPDATER_IDLE;

    // Ports whose session confirmed the flashed image; only then does a port count as done.
    QSet<QString> portsFlashed;
    // Ends an update run that no longer moves: no reboot, session or progress for this long.
    QTimer stallTimer;
    // Ends a run whose flashed sensors do not come back with the new revision.
    QTimer returnTimer;
    // Tells answers of an earlier run's bootloader queries from the current run's.
    quint32 runNumber = 0;
    static double timeScale;
};
