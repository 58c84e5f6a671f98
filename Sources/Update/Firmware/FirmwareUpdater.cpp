/*
 * Keeps connected sensors on the newest firmware through a one-second polling timer whose work
 * depends on currentTask: while idle it counts sensors whose revision differs from the downloaded
 * image, while updating it flashes each bootloader port that appears, and while rebooting it waits
 * for the sensors to return. downloadLatestFirmware has to succeed before an automatic run, since
 * it sets the revision used both for that count and for the image path. start() reboots the chosen
 * sensors one per tick, each bootloader port gets a USBcommunication session, and session progress
 * is summed into one figure. finishRun or failRun ends every run, returning to idle and dropping
 * all sessions.
 */
#include "FirmwareUpdater.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/Reboot.h"
#include "Communication/Network/FileDownloader.h"
#include "Communication/SerialPortList.h"
#include "Controller/DeviceManager.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "NotificationHub.h"
#include "BootloaderSerialQuery.h"
#include "USBcommunication.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace {
Q_LOGGING_CATEGORY(cvUpdateFw, "cv.Update")

constexpr int checkIntervalMs = 1000;
constexpr int progressIntervalMs = 50;
constexpr int rebootIntervalMs = 3000;
// Flashed sensors that are not back with the new revision by then fail the run.
constexpr int returnTimeoutMs = 120000;
// Longer than a session needs to give up on a silent bootloader.
constexpr int stallTimeoutMs = 60000;
constexpr int revisionDigits = 12;
} // namespace

// Shared by every instance and read only when the constructor sets the intervals, so a test must
// change it before the updater is built.
double FirmwareUpdater::timeScale = 1.0;

void FirmwareUpdater::setTimeScaleForTests(double factor)
{
    timeScale = factor;
}

int FirmwareUpdater::scaled(int ms)
{
    // Never below 1 ms: with factor 0.01 the 50 ms progress interval becomes 0.5, truncates to 0
    // and is raised to 1, while 1000 ms becomes 10.
    return qMax(1, int(ms * timeScale));
}

FirmwareUpdater::FirmwareUpdater(DeviceManager* devManager, MeasurementController* measurementController)
    : AppController(devManager, measurementController)
    , fwFilenamePrependedName(QStringLiteral("CorventeFirmware_"))
    , fwFirmwareVersionFormat(QStringLiteral("YYMMDDHHMMSS"))
    , indexFile(QStringLiteral("index.txt"))
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    // No separator is inserted between the base URL and the branch setting, so the base must carry
    // one if it is needed. The model folder always ends with a slash, so image names read from the
    // index can be appended directly.
    const QString folder = helper->getSetting(QStringLiteral("Updater/FirmwareUrl")).toString()
                           + helper->getSetting(QStringLiteral("Updater/RemoteBranch")).toString()
                           + QLatin1Char('/') + helper->getAppDeviceType() + QLatin1Char('/');
    REMOTE_FWFOLDER = QUrl(folder);
    REMOTE_INDEXFILE = QUrl(folder + indexFile);
    LOCAL_INDEXFILE = QUrl::fromLocalFile(CorvenHelper::getFirmwarePath() + indexFile);

    checkTimer.setInterval(scaled(checkIntervalMs));
    progressReportTimer.setInterval(scaled(progressIntervalMs));
    rebootBootloaderTimer.setInterval(scaled(rebootIntervalMs));
    connect(&checkTimer, &QTimer::timeout, this, &FirmwareUpdater::pollingTasks);
    connect(&progressReportTimer, &QTimer::timeout, this, &FirmwareUpdater::reportProgressToGUI);
    connect(&rebootBootloaderTimer, &QTimer::timeout, this, &FirmwareUpdater::rebootNextDeviceToBootloader);
    stallTimer.setSingleShot(true);
    stallTimer.setInterval(scaled(stallTimeoutMs));
    // Every reboot, session start and progress report restarts this timer. It ends the run only
    // while sensors are still listed as updating, and failRun empties that list.
    connect(&stallTimer, &QTimer::timeout, this, [this] {
        if (currentTask == UPDATER_UPDATING && !devicesUpdating.isEmpty())
            failRun(QStringLiteral("no sensor answered in its bootloader"));
    });
    returnTimer.setSingleShot(true);
    returnTimer.setInterval(scaled(returnTimeoutMs));
    // The task check keeps a timeout from failing a run that has already finished or been
    // restarted.
    connect(&returnTimer, &QTimer::timeout, this, [this] {
        if (currentTask == UPDATER_REBOOTING)
            failRun(QStringLiteral("not every sensor came back with the new firmware"));
    });
    currentTask = UPDATER_IDLE;
    automaticUpdate = true;
}

FirmwareUpdater::~FirmwareUpdater()
{
    qDeleteAll(updateProcesses);
}

void FirmwareUpdater::setEnabled(bool enable)
{
    // The task is reset to idle whether enabling or disabling, so the next tick begins with the
    // updatable-device check.
    currentTask = UPDATER_IDLE;
    if (enable)
        checkTimer.start();
    else
        checkTimer.stop();
}

void FirmwareUpdater::setAutomatic(bool automatic)
{
    automaticUpdate = automatic;
}

void FirmwareUpdater::pollingTasks()
{
    // The rebooting branch is the only path by which a run reaches finishRun.
    switch (currentTask) {
    case UPDATER_IDLE:
        qCDebug(cvUpdateFw) << "FW updater checks for automatically updatable devices";
        checkUpdatableDevices();
        break;
    case UPDATER_UPDATING:
        qCDebug(cvUpdateFw) << "FW updater starts updates for devices in bootloader";
        listAndFlashDevicesInBootloader();
        break;
    case UPDATER_REBOOTING:
        qCDebug(cvUpdateFw) << "FW updater checks if all devices rebooted after firmware update";
        checkIfAllDevicesRebooted();
        break;
    }
}

quint64 FirmwareUpdater::revisionNumber(const QString& firmwareText)
{
    bool ok = false;
    const QString digits = firmwareText.left(revisionDigits);
    const quint64 revision = digits.toULongLong(&ok, 10);
    // Reads the first twelve characters as a decimal revision. "230115093000M" gives 230115093000,
    // while a shorter text, or one with a non-digit among those characters, gives 0.
    return ok && digits.size() == revisionDigits ? revision : 0;
}

quint64 FirmwareUpdater::revisionFromImageName(const QString& name) const
{
    // The name becomes part of a URL and a local file name, so only the exact form is taken.
    const QRegularExpression form(QStringLiteral("^%1(\\d{%2})%3\\.bin$")
                                      .arg(QRegularExpression::escape(fwFilenamePrependedName))
                                      .arg(fwFirmwareVersionFormat.size())
                                      .arg(QRegularExpression::escape(CorvenHelper::getInstance()->getAppDeviceType())));
    // The pattern needs the prefix, exactly as many digits as the version format has characters,
    // the model and ".bin", with nothing before or after. For model M,
    // "CorventeFirmware_230115093000M.bin" gives 230115093000; the same name with a folder in
    // front gives 0.
    const QRegularExpressionMatch match = form.match(name);
    return match.hasMatch() ? match.captured(1).toULongLong() : 0;
}

QString FirmwareUpdater::fwRevisionToFilename(quint64 revision) const
{
    // Both the download and the flashing session take the path from here, so they agree on one
    // file per revision.
    return CorvenHelper::getFirmwarePath() + fwFilenamePrependedName + QString::number(revision)
           + CorvenHelper::getInstance()->getAppDeviceType() + QStringLiteral(".bin");
}

bool FirmwareUpdater::downloadFile(QUrl url, QUrl saveAs)
{
    FileDownloader downloader;
    return downloader.downloadFile(url, saveAs);
}

bool FirmwareUpdater::downloadLatestFirmware()
{
    // Cleared first so that every failing return below leaves no image revision, and
    // checkUpdatableDevices then reports "0".
    currentFwRevision = 0;
    const QString folder = CorvenHelper::getFirmwarePath();
    if (!QDir().mkpath(folder)) {
        qCDebug(cvUpdateFw) << "Could not create directory: " << folder;
        return false;
    }
    // Only the two download failures emit networkErrorHappened. A bad index, size or file
    // operation returns false without it.
    if (!downloadFile(REMOTE_INDEXFILE, LOCAL_INDEXFILE)) {
        qCDebug(cvUpdateFw) << "Firmware index could not be downloaded from" << REMOTE_INDEXFILE.toString();
        emit networkErrorHappened();
        return false;
    }

    // The last line that holds anything names the image; a line end after it is common.
    QString imageName = QStringLiteral("-");
    // The "-" default matches no image name, so an index that cannot be opened or holds only blank
    // lines ends in revision 0 below.
    QFile index(LOCAL_INDEXFILE.toLocalFile());
    if (index.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!index.atEnd()) {
            const QString line = QString::fromUtf8(index.readLine()).trimmed();
            if (!line.isEmpty())
                imageName = line;
        }
    }
    const quint64 revision = revisionFromImageName(imageName);
    if (revision == 0) {
        // Only the first 80 characters are logged, since the line is whatever the server sent.
        qCDebug(cvUpdateFw) << "Firmware index names no image of this sensor model:" << imageName.left(80);
        return false;
    }

    // Fetched beside the final name and moved there only once it has passed the checks, so a
    // broken download never leaves an image that a session would flash.
    const QString target = fwRevisionToFilename(revision);
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    if (!downloadFile(QUrl(REMOTE_FWFOLDER.toString() + imageName), QUrl::fromLocalFile(partial))) {
        qCDebug(cvUpdateFw) << "Firmware image could not be downloaded:" << imageName;
        QFile::remove(partial);
        emit networkErrorHappened();
        return false;
    }
    const qint64 size = QFileInfo(partial).size();
    // An empty file, or one over kMaxImageSize, is refused before it can take the image's name.
    if (size <= 0 || size > kMaxImageSize) {
        qCDebug(cvUpdateFw) << "Downloaded firmware image has an implausible size:" << size;
        QFile::remove(partial);
        return false;
    }
    // QFile::rename does not replace an existing file, so an older copy of the same revision is
    // removed first.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        qCDebug(cvUpdateFw) << "Could not store firmware image as" << target;
        QFile::remove(partial);
        return false;
    }
    // Set only after the image has been stored under its final name.
    currentFwRevision = revision;
    emit fwUpdateAvailable();
    return true;
}

QString FirmwareUpdater::getUpdateRevision()
{
    // The revision number followed by the model: 230115093000 with model M gives "230115093000M".
    // Before any download it reads "0M".
    return QString::number(currentFwRevision) + CorvenHelper::getInstance()->getAppDeviceType();
}

void FirmwareUpdater::checkUpdatableDevices()
{
    // Rebuilt on every idle tick, so start() copies the sensors seen at the last check.
    devicesAutomaticUpdate.clear();
    NotificationHub* hub = NotificationHub::instance();
    const QString model = CorvenHelper::getInstance()->getAppDeviceType();
    // "NONE" and "0" are sent in place of a revision: the first when this edition has no sensor
    // model, the second when no image has been downloaded yet.
    if (model == QLatin1String("NONE")) {
        hub->sendUpdatableDevices(0, QStringLiteral("NONE"));
        return;
    }
    if (currentFwRevision == 0) {
        hub->sendUpdatableDevices(0, QStringLiteral("0"));
        return;
    }
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        CorventeDevice* device = devManager->getDeviceBySerial(serial);
        if (!device)
            continue;
        const QString firmware = device->getFirmware();
        // A sensor qualifies when its leading revision differs from the image's and its last four
        // firmware characters equal the model. A text without a readable revision gives 0, so such
        // a sensor qualifies whenever the suffix matches.
        if (revisionNumber(firmware) != currentFwRevision && firmware.right(4) == model) {
            qCDebug(cvUpdateFw) << "Device" << QString::number(serial, 16) << "can be updated from"
                                << firmware << "to" << currentFwRevision;
            devicesAutomaticUpdate.append(serial);
        }
    }
    hub->sendUpdatableDevices(devicesAutomaticUpdate.size(), getUpdateRevision());
}

bool FirmwareUpdater::setManualUpdateFile(QString file)
{
    const QUrl url(file);
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const QFileInfo info(path);
    const qint64 size = info.isFile() ? info.size() : 0;
    // completeSuffix is everything after the first dot, so "fw.bin" passes but "fw.v2.bin" (suffix
    // "v2.bin") is refused. A missing file gives size 0 and is refused as well.
    if (info.completeSuffix() != QLatin1String("bin") || size <= 0 || size > kMaxImageSize) {
        qCDebug(cvUpdateFw) << "File not valid. Aborting firmware update... " << info.absolutePath();
        return false;
    }
    manualFirmwareUpdateFile = file;
    CorvenHelper::getInstance()->setSetting(QStringLiteral("LastManualFirmwarePath"), info.absolutePath());
    qCDebug(cvUpdateFw) << "Set manual firmware update file to:" << info.absolutePath();
    return true;
}

QStringList FirmwareUpdater::bootloaderPorts() const
{
    InterfaceManager* links = devManager ? devManager->getInterfaceManager() : nullptr;
    QStringList ports;
    for (const SerialPortEntry& port : SerialPortList::availablePorts()) {
        // A port matches by the bootloader's USB ids and is skipped while InterfaceManager holds
        // it as a normal link. Without a device manager, no port is excluded.
        if (port.hasIdentifiers && port.vendorIdentifier == kBootloaderVendorId
            && port.productIdentifier == kBootloaderProductId
            && !(links && links->isConnected(port.portName)))
            ports << port.portName;
    }
    return ports;
}

void FirmwareUpdater::start()
{
    // Clearing the per-port maps lets every bootloader port be listed again. Incrementing
    // runNumber makes the answers of earlier queries be ignored.
    updatesInProgress.clear();
    // Sessions of an unfinished run would keep talking to their ports.
    for (USBcommunication* session : qAsConst(updateProcesses))
        session->deleteLater();
    updateProcesses.clear();
    returnTimer.stop();
    portsFlashed.clear();
    ++runNumber;
    currentTask = UPDATER_UPDATING;
    // Automatic runs take the list from the last idle check. Manual runs take every connected
    // sensor plus each port already in bootloader; the progress fraction divides by this count, so
    // 2 connected sensors and 1 waiting port give 3.
    if (automaticUpdate) {
        devicesUpdating = devicesAutomaticUpdate;
        devicesUpdateStarted = devicesUpdating.size();
    } else {
        devicesUpdating = devManager->getConnectedDeviceSerials();
        devicesUpdateStarted = devicesUpdating.size() + bootloaderPorts().size();
    }
    // With nothing to reboot, neither timer starts. The task is already updating, though, so
    // polling still flashes any port that is in bootloader.
    if (!devicesUpdating.isEmpty()) {
        rebootBootloaderDeviceIndex = 0;
        rebootBootloaderTimer.start();
        stallTimer.start();
    }
}

void FirmwareUpdater::rebootNextDeviceToBootloader()
{
    // Reboots one sensor per tick. The Reboot message is deleted here only when scheduleMessage
    // refuses it.
    if (rebootBootloaderDeviceIndex < devicesUpdating.size()) {
        auto* reboot = new Reboot(devicesUpdating.at(rebootBootloaderDeviceIndex), REBOOT_BOOTLOADER);
        if (!scheduleMessage(reboot, false))
            delete reboot;
        ++rebootBootloaderDeviceIndex;
        stallTimer.start();
    }
    // Checked after the send too, so the timer stops on the tick that reboots the last sensor
    // rather than one tick later.
    if (rebootBootloaderDeviceIndex >= devicesUpdating.size())
        rebootBootloaderTimer.stop();
}

void FirmwareUpdater::listAndFlashDevicesInBootloader()
{
    for (const QString& port : bootloaderPorts()) {
        if (updatesInProgress.contains(port))
            continue;
        // The 0.0 entry marks the port as taken before anything is known about it. Later ticks
        // skip the port, and it already counts in the progress sum.
        updatesInProgress.insert(port, 0.0);
        startUpdate(port);
    }
}

void FirmwareUpdater::startUpdate(QString portName)
{
    // Manual runs flash whatever bootloader port appears with the chosen file, without asking
    // which sensor is on it.
    if (!automaticUpdate) {
        startSession(portName, manualFirmwareUpdateFile);
        return;
    }
    // Which sensor waits on the port decides whether it gets the image.
    auto* query = new BootloaderSerialQuery(portName, this);
    connect(query, &BootloaderSerialQuery::finished, this,
            [this, query, run = runNumber](const QString& port, quint64 serial) {
                query->deleteLater();
                if (run != runNumber || currentTask != UPDATER_UPDATING)
                    return;
                if (query->openFailed()) {
                    // Held for a moment by another opener: asked again at the next listing.
                    updatesInProgress.remove(port);
                    return;
                }
                // A port whose sensor is not in this run keeps its 0.0 entry, so it is not queried
                // again until the next start().
                if (serial != 0 && devicesUpdating.contains(serial))
                    startSession(port, fwRevisionToFilename(currentFwRevision));
                else
                    qCDebug(cvUpdateFw) << "Bootloader on" << port << "belongs to no sensor of this update";
            });
    query->start();
}

void FirmwareUpdater::startSession(const QString& portName, const QString& file)
{
    // Without a file no session starts, and the port stays in updatesInProgress at 0.0.
    if (file.isEmpty())
        return;
    qCDebug(cvUpdateFw).nospace() << "Start update for port: " << portName << " with File " << file;
    usbcomm = new USBcommunication(portName, file);
    connect(usbcomm, &USBcommunication::progress, this, &FirmwareUpdater::reportProgress);
    connect(usbcomm, &USBcommunication::UpgradeDoneSuccessful, this, &FirmwareUpdater::UpdateDone);
    connect(usbcomm, &USBcommunication::UpgradeDoneFailed, this, &FirmwareUpdater::updateFailed);
    // The map keeps one session per port; an older session on the same port is replaced and
    // released through deleteLater.
    if (USBcommunication* older = updateProcesses.value(portName))
        older->deleteLater();
    updateProcesses.insert(portName, usbcomm);
    stallTimer.start();
}

void FirmwareUpdater::reportProgress(QString port, double progress)
{
    // Reports from ports this run did not list, or that arrive after flashing ended, are ignored.
    if (!updatesInProgress.contains(port) || currentTask != UPDATER_UPDATING)
        return;
    updatesInProgress.insert(port, progress);
    stallTimer.start();
    // The GUI timer starts with the first report and stops itself once the task leaves updating.
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void FirmwareUpdater::UpdateDone(QString portName)
{
    qCDebug(cvUpdateFw) << " Update done on port: " << portName;
    // Only the session currently registered for the port, during an updating run, can mark it as
    // flashed.
    if (!updateProcesses.contains(portName) || currentTask != UPDATER_UPDATING)
        return;
    portsFlashed.insert(portName);
    reportProgress(portName, 1.0);
}

void FirmwareUpdater::updateFailed(const QString& portName)
{
    if (!updateProcesses.contains(portName) || currentTask != UPDATER_UPDATING)
        return;
    // One failed port ends the whole run, including the sessions on other ports.
    failRun(QStringLiteral("flashing the sensor on %1 failed").arg(portName));
}

void FirmwareUpdater::reportProgressToGUI()
{
    if (currentTask != UPDATER_UPDATING) {
        progressReportTimer.stop();
        return;
    }
    double sum = 0.0;
    for (double value : qAsConst(updatesInProgress))
        sum += value;
    // Example: 3 expected sensors with ports at 1.0, 1.0 and 0.5 give 2.5 / 3 ≈ 0.83. With all
    // three at 1.0 but only two in portsFlashed, the fraction is held at 0.98; once all three are
    // confirmed, it becomes 0.99 and the run moves to rebooting.
    double fraction = devicesUpdateStarted > 0 ? sum / devicesUpdateStarted : 0.0;
    // 0.99 tells the screens that flashing is over, so it waits until every expected sensor's
    // session has confirmed its image; the last packet alone proves nothing.
    const bool allFlashed = portsFlashed.size() >= devicesUpdateStarted;
    if (fraction > 0.99 && !allFlashed)
        fraction = 0.98;
    if (fraction > 0.99) {
        fraction = 0.99;
        // From here polling checks for returning sensors, and returnTimer bounds that wait.
        currentTask = UPDATER_REBOOTING;
        progressReportTimer.stop();
        stallTimer.stop();
        returnTimer.start();
    }
    // The device count sent is the number of live sessions, not the number of expected sensors.
    NotificationHub::instance()->sendProgressFwUpdate(
        tr("Update in progress: ") + QString::number(fraction * 100) + QStringLiteral("%."),
        float(fraction), float(numberOfDevices()));
}

void FirmwareUpdater::checkIfAllDevicesRebooted()
{
    const QList<quint64> connected = devManager->getConnectedDeviceSerials();
    bool complete = false;
    if (automaticUpdate) {
        // A sensor counts as updated once it is back reporting the flashed revision.
        for (quint64 serial : connected) {
            CorventeDevice* device = devManager->getDeviceBySerial(serial);
            if (device && revisionNumber(device->getFirmware()) == currentFwRevision)
                devicesUpdating.removeAll(serial);
        }
        complete = devicesUpdating.isEmpty();
    } else {
        // Complete once as many sensors are connected as start() counted, for example 3 for 2
        // connected sensors plus 1 bootloader port; revisions are not checked in this mode.
        complete = connected.size() == devicesUpdateStarted;
    }
    if (complete)
        finishRun();
}

void FirmwareUpdater::finishRun()
{
    // Taken before the sessions are cleared, since numberOfDevices counts them.
    const float devices = float(numberOfDevices());
    currentTask = UPDATER_IDLE;
    returnTimer.stop();
    for (USBcommunication* session : qAsConst(updateProcesses))
        session->deleteLater();
    updateProcesses.clear();
    qCDebug(cvUpdateFw) << "Finished updating all devices";
    NotificationHub::instance()->sendProgressFwUpdate(tr("Update done"), 1, devices);
}

void FirmwareUpdater::failRun(const QString& reason)
{
    qCDebug(cvUpdateFw) << "Firmware update failed:" << reason;
    const float devices = float(numberOfDevices());
    currentTask = UPDATER_IDLE;
    rebootBootloaderTimer.stop();
    progressReportTimer.stop();
    stallTimer.stop();
    returnTimer.stop();
    // Released through deleteLater because failRun can be reached from a session's own failure
    // signal.
    for (USBcommunication* session : qAsConst(updateProcesses))
        session->deleteLater();
    updateProcesses.clear();
    // Emptying the list also makes a later stall timeout do nothing.
    devicesUpdating.clear();
    // -1 is sent in place of a progress fraction.
    NotificationHub::instance()->sendProgressFwUpdate(tr("Update failed: ") + reason, -1, devices);
}
