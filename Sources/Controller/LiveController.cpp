/*
 * Streams sensors into a host measurement and stops them again. startLiveStream takes a hold on
 * the measurement, starts the ping and save timers and calls setupLiveDevice for each sensor.
 * setupLiveDevice gives the sensor a fresh header parser and stream parser, marks its track list
 * as being filled, routes the header to the measurement controller and queues the commands that
 * switch streaming on; a WiFi-bridged sensor is first asked which links it has, and
 * chooseWifiLivestreamSource finishes that choice. stopLiveStream ends the listeners and fills of
 * the sensors it stops and queues the features off. Once nothing streams, it stops the timers and
 * drops the hold.
 */
#include "Controller/LiveController.h"

#include "Communication/LinkTiming.h"
#include "Communication/Messages/FirmwareDefinitions.h"
#include "Communication/Messages/GetConnectedInterfaces.h"
#include "Communication/Messages/LiveStreamParseHeader.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/StreamPing.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QThreadPool>
#include <QtConcurrent>
#include <QtDebug>

namespace {
// Serials and ids are logged in lower-case hexadecimal without a prefix, e.g. 255 gives "ff".
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Bits of the connected-links byte of a sensor behind a WiFi bridge.
constexpr quint8 kConnectedUsb = 1;
constexpr quint8 kConnectedBluetooth = 2;
} // namespace

// The intervals set here are unscaled defaults; startLiveStream restarts both timers with scaled
// values. A session change stops every stream before the data folder changes.
LiveController::LiveController(DeviceManager* devManager,
                               MeasurementController* measurementController,
                               ProcessorController* processorController)
    : AppController(devManager, measurementController), processorController(processorController)
{
    streamKeepAliveTimer.setInterval(kStreamKeepAliveIntervalMs);
    measurementSaveTimer.setInterval(kMeasurementSaveIntervalMs);
    connect(&streamKeepAliveTimer, &QTimer::timeout, this, &LiveController::sendStreamKeepAlive);
    connect(&measurementSaveTimer, &QTimer::timeout, this,
            &LiveController::saveStreamDataToMeasurement);
    if (measurementController)
        connect(measurementController, &MeasurementController::sessionLeaving, this,
                &LiveController::stopForSessionChange);
}

LiveController::~LiveController()
{
    // The timers stop first so that no new background save starts, then the running one is
    // awaited, then each open fill is ended; endFill removes the first entry each pass, so the
    // loop ends.
    stopTimers();
    backgroundSave.waitForFinished();
    while (!liveFills.isEmpty())
        endFill(liveFills.first());
}

void LiveController::startLiveStream(Measurement* measurement, QString device)
{
    // A second start while a stream runs is ignored, even for another sensor.
    if (!measurement || isRunning)
        return;
    // Non-empty while a session is being left, since leaveSession sets the refusal until the old
    // session's work ends.
    const QString refusal = Measurement::newWorkRefusal(Measurement::NewWork::LiveStream, measurement);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "Live stream stopped:" << refusal;
        return;
    }
    currentLiveMeasurement = measurement;
    // The hold is taken before any setup, because beginFill does nothing without it.
    liveHold = MeasurementHandle(measurement, HoldPurpose::LiveStream);
    isRunning = true;
    // Scaled when started, so that tests may shorten them beforehand.
    measurementSaveTimer.start(LinkTiming::scaled(kMeasurementSaveIntervalMs));
    streamKeepAliveTimer.start(LinkTiming::scaled(kStreamKeepAliveIntervalMs));

    // A given text is parsed as a hexadecimal serial, and only that sensor is set up, whatever the
    // measurement lists.
    if (!device.isEmpty()) {
        setupLiveDevice(Helper::quint64FromHexString(device), true);
        return;
    }
    for (quint64 serial : getCurrentLiveDevices())
        setupLiveDevice(serial, true);
}

void LiveController::setupLiveDevice(quint64 dev, bool streamTimeout)
{
    CorventeDevice* record = devManager->getDeviceBySerial(dev);
    if (!record) {
        qDebug() << "Did not find device for live setup: " << hex(dev) << ", aborting.";
        return;
    }
    // With the measurement gone the parsers are still made, with id 0.
    const quint64 measurementId = currentLiveMeasurement ? currentLiveMeasurement->getMeasurementID() : 0;

    // A sensor set up again gets fresh listeners; the old ones would parse every chunk twice.
    endListener(dev, parseHeaderMessages.value(dev));
    endListener(dev, parseStreamMessages.value(dev));
    // Until the stream stops, no load replaces the list that its samples go into.
    beginFill(dev);

    auto* headerParser = new LiveStreamParseHeader(dev, measurementId);
    qDebug() << " headerParser generated: " << headerParser;
    auto* streamParser = new ParseLiveStream(dev, measurementId);
    qDebug() << " Parse livestream generated " << streamParser;

    // The measurement controller creates the track first, then it is saved here. Both go into
    // the measurement streamed into, not whatever a rescan lists under its id by now.
    measurementController->followHeader(headerParser, currentLiveMeasurement);
    connect(headerParser, &ParseHeader::DeviceTrackFound, this, &LiveController::AddLiveTrack);
    // Runs on the parser's thread and ends with the parser.
    connect(measurementController, &MeasurementController::DeviceTrackListChanged, streamParser,
            [streamParser](quint64 serial, quint64 measurement, TrackList* list) {
                // A null list leaves the parser's slot lookup unchanged.
                if (!list)
                    return;
                // Each slot is looked up in the list at the time the parser asks, so tracks added
                // later are found.
                streamParser->deviceTracksChanged(serial, measurement, [list](quint8 slot) {
                    return list->getTrackBySlot(slot);
                });
            });

    // The listeners are registered before any feature command is queued, so streaming is never
    // switched on with no parser listening.
    addListeningMessage(headerParser);
    addListeningMessage(streamParser);
    parseHeaderMessages.insert(dev, headerParser);
    parseStreamMessages.insert(dev, streamParser);

    // The link choice waits for the sensor's answer. On this path the stream-timeout feature is
    // not queued.
    if (record->getWifiConnected()) {
        auto* query = new GetConnectedInterfaces(dev);
        connect(query, &GetConnectedInterfaces::gotConnectedInterfaces, this,
                &LiveController::chooseWifiLivestreamSource);
        queue(query);
        return;
    }
    // USB is preferred when both USB and Bluetooth are connected. With neither link, nothing is
    // switched on, but the timeout feature below is still queued and the listeners stay.
    if (record->getUsbConnected()) {
        queue(new SetFeature(dev, INDEX_FEATURE_LIVE_USB, true));
    } else if (record->getBtConnected()) {
        queue(new SetFeature(dev, INDEX_FEATURE_LIVE_BT, true));
    } else {
        qCCritical(cvData) << "Livecontroller can not start any live stream on device " << hex(dev);
    }
    queue(new SetFeature(dev, INDEX_FEATURE_STREAM_TIMEOUT, streamTimeout));
}

void LiveController::chooseWifiLivestreamSource(quint64 dev, quint8 connectedInterfaces)
{
    // A sensor stopped before its answer came stays off.
    if (!isListening(dev, parseStreamMessages.value(dev)))
        return;
    // Example: 3 (both bits) picks USB, 2 picks Bluetooth, and 0 only logs.
    if (connectedInterfaces & kConnectedUsb)
        queue(new SetFeature(dev, INDEX_FEATURE_LIVE_USB, true));
    else if (connectedInterfaces & kConnectedBluetooth)
        queue(new SetFeature(dev, INDEX_FEATURE_LIVE_BT, true));
    else
        qCCritical(cvData) << "Livecontroller can not start any live stream on device " << hex(dev);
}

void LiveController::stopLiveStream(QString device)
{
    // A measurement deleted while streaming still lets its sensors be stopped.
    if (!currentLiveMeasurement && getStreamingDevices().isEmpty())
        return;
    // The serial is unused when every sensor stops.
    const bool all = device.isEmpty();
    const quint64 serial = all ? 0 : Helper::quint64FromHexString(device);

    // Stopping all also reaches sensors the measurement lists that are not streaming.
    const QList<quint64> toStop = all ? getMeasurementAndStreamingDevices() : QList<quint64>{serial};

    // Example: with A and B streaming and A stopped, B remains, so isRunning stays true and the
    // timers keep running.
    QList<quint64> remaining = getStreamingDevices();
    for (quint64 stopped : qAsConst(toStop))
        remaining.removeAll(stopped);
    // The others keep their pings and saves.
    if (remaining.isEmpty()) {
        isRunning = false;
        stopTimers();
    }
    // This saves synchronously, before the listeners end, even when only one sensor stops.
    parallelSaveStreamData();
    for (quint64 stopped : qAsConst(toStop))
        stopDeviceLiveStream(stopped);
    // The listeners are done: nothing writes into the measurement any more.
    if (!isRunning) {
        // This also ends fills of sensors that were set up but were not in the stop list.
        while (!liveFills.isEmpty())
            endFill(liveFills.first());
        // The hold goes last, after every listener and fill has ended.
        liveHold.reset();
    }
}

void LiveController::stopForSessionChange(const QString& reason)
{
    // The measurement of a stream stopped earlier stays named, but nothing streams into it.
    if (!isRunning && getStreamingDevices().isEmpty())
        return;
    qWarning().noquote() << "Live stream stopped:" << reason;
    // This stops every sensor, as an empty device text does.
    stopLiveStream();
}

void LiveController::stopDeviceLiveStream(quint64 device)
{
    // take removes the entries, so later lookups by value return null rather than a stale
    // listener.
    endListener(device, parseHeaderMessages.take(device));
    endListener(device, parseStreamMessages.take(device));
    endFill(device);

    auto* usbOff = new SetFeature(device, INDEX_FEATURE_LIVE_USB, false);
    // Only the USB-off command reports back, and it clears the sensor's buffers. Both features are
    // switched off whichever was on.
    connect(usbOff, &Message::messageDone, this, &LiveController::streamStopped);
    queue(usbOff);
    queue(new SetFeature(device, INDEX_FEATURE_LIVE_BT, false));
}

void LiveController::streamStopped(quint64 devSerial)
{
    qDebug() << " LiveController, stream stopped, clearing buffers...";
    devManager->clearDeviceDataBuffers(devSerial);
}

void LiveController::sendStreamKeepAlive()
{
    // Without a measurement no pings go out, even to sensors that still stream.
    if (!currentLiveMeasurement)
        return;
    // Listed sensors are pinged even when they are not streaming.
    for (quint64 serial : getMeasurementAndStreamingDevices())
        queue(new StreamPing(serial));
}

void LiveController::AddLiveTrack(quint64 deviceSerial, quint64 measurementID, quint16 trackID,
                                  quint8, quint16, quint8)
{
    Measurement* measurement = currentLiveMeasurement;
    // A header announced for another measurement is ignored.
    if (!measurement || measurement->getMeasurementID() != measurementID)
        return;
    TrackList* list = measurement->getTrackList(deviceSerial);
    if (!list) {
        qCCritical(cvData) << " TrackList for device :" << hex(deviceSerial)
                           << " not found in measurement: " << hex(measurementID);
        return;
    }
    if (!list->getTrackById(trackID, false)) {
        qCCritical(cvData) << " Track:" << hex(trackID) << "  for device :" << hex(deviceSerial)
                           << " not found in measurement: " << hex(measurementID);
        return;
    }
    // The track list is saved first, then the record. listedFor returns the same object unless it
    // was retired, in which case it returns the newer listed object or null.
    list->saveToDisk();
    // Its record, or the newer one a rescan listed in its place.
    if (Measurement* listed = measurementController->listedFor(measurement))
        listed->saveToDisk();
}

void LiveController::saveStreamDataToMeasurement()
{
    // At most one background save runs; a tick during one is skipped.
    if (!currentLiveMeasurement || backgroundSave.isRunning())
        return;
    // The task holds the measurement until its save is done.
    const MeasurementHandle measurement(currentLiveMeasurement, HoldPurpose::LiveStream);
    // The handle is copied into the task, so the hold lasts until the pool thread finishes.
    backgroundSave = QtConcurrent::run(QThreadPool::globalInstance(),
                                       [measurement]() { saveStreamData(measurement.get()); });
}

void LiveController::parallelSaveStreamData()
{
    saveStreamData(currentLiveMeasurement);
}

void LiveController::saveStreamData(Measurement* measurement)
{
    if (!measurement)
        return;
    // The record is saved before the track lists.
    measurement->saveToDisk();
    measurement->saveAllTrackLists();
}

QList<quint64> LiveController::getCurrentLiveDevices()
{
    if (!currentLiveMeasurement)
        return {};
    // The measurement is looked up by id, so one that is not listed under its id gives an empty
    // list.
    return measurementController->getDeviceSerialsInMeasurement(
        currentLiveMeasurement->getMeasurementID());
}

QList<quint64> LiveController::getStreamingDevices() const
{
    QList<quint64> serials;
    // Map entries whose listener the engine already disposed of are skipped.
    for (auto it = parseStreamMessages.constBegin(); it != parseStreamMessages.constEnd(); ++it) {
        if (isListening(it.key(), it.value()))
            serials << it.key();
    }
    return serials;
}

QList<quint64> LiveController::getMeasurementAndStreamingDevices()
{
    QList<quint64> serials = getCurrentLiveDevices();
    // A sensor started on its own that the measurement does not list.
    for (quint64 streaming : getStreamingDevices()) {
        // The measurement's sensors come first, and duplicates are not added.
        if (!serials.contains(streaming))
            serials << streaming;
    }
    return serials;
}

void LiveController::queue(Message* message)
{
    if (!scheduleMessage(message, false))
        message->deleteLater();
}

bool LiveController::isListening(quint64 serial, Message* listener) const
{
    if (!listener)
        return false;
    // Only pointers are compared; a listener the engine disposed of is never dereferenced here.
    const QList<Message*>* list = listeningMessageList->value(serial, nullptr);
    return list && list->contains(listener);
}

void LiveController::endListener(quint64 serial, Message* listener)
{
    if (!isListening(serial, listener))
        return;
    // The listener is marked done before it leaves the engine's list.
    listener->setDone();
    removeListeningMessage(listener);
}

void LiveController::beginFill(quint64 dev)
{
    // One use per sensor: a repeated setup does not count the sensor twice, and without a hold
    // nothing is counted.
    if (!liveHold || liveFills.contains(dev))
        return;
    liveHold->beginTrackDataUse(dev, Measurement::TrackDataUse::Fill);
    liveFills << dev;
}

void LiveController::endFill(quint64 dev)
{
    // Only sensors counted in liveFills are ended, and only when the hold still yields a
    // measurement.
    if (!liveFills.removeOne(dev))
        return;
    if (Measurement* measurement = liveHold.get())
        measurement->endTrackDataUse(dev, Measurement::TrackDataUse::Fill);
}

void LiveController::stopTimers()
{
    streamKeepAliveTimer.stop();
    measurementSaveTimer.stop();
}
