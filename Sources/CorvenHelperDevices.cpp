// Device lookups by serial and flash page numbering of the application helper.

#include "CorvenHelper.h"

#include "Communication/Messages/ParseDataStream.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/DevicesModel.h"

QString CorvenHelper::getDeviceLabel(quint64 dev) const
{
    // With no model or an unknown serial, the label falls back to the serial in lowercase hex.
    const CorventeDevice* device = devModel ? devModel->getDeviceBySerial(dev) : nullptr;
    return device ? device->getDeviceLabel() : QString::number(dev, 16);
}

QString CorvenHelper::getDeviceLabelBySerialString(QString devSerial) const
{
    // The hex text becomes a number, so the same model lookup and hex fallback apply.
    return getDeviceLabel(quint64FromHexString(devSerial));
}

QString CorvenHelper::getDeviceFw(quint64 dev) const
{
    const CorventeDevice* device = devModel ? devModel->getDeviceBySerial(dev) : nullptr;
    // This placeholder has no leading digits, so getDeviceFwRevision turns it into 0.
    return device ? device->getFirmware() : QStringLiteral("DEVICE_OFFLINE");
}

quint64 CorvenHelper::getDeviceFwRevision(quint64 dev) const
{
    bool ok = false;
    // The first 12 characters must all be decimal digits. "000123456789…" gives 123456789; any
    // other character there fails the whole parse and yields 0.
    const quint64 revision = getDeviceFw(dev).left(12).toULongLong(&ok, 10);
    return ok ? revision : 0;
}

// Each part is counted from 1. LUN 0, block 0, page 0 gives 1 + 64 + 262144 = 262209; block 1 adds
// another 64.
quint32 CorvenHelper::getAbsolutePagesNumberFromAddress(FlashAddress address)
{
    // 262144 pages per unit (4096 blocks of 64 pages).
    return quint32(address.getPage() + 1) + quint32(address.getBlock() + 1) * 64u
            + quint32(address.getLun() + 1) * 262144u;
}

ParseDataStream* CorvenHelper::getParseDataStream(quint64 measurementID, quint64 deviceSerial)
{
    // Measurement 0x1f on device 0xa3 gives the key "1f_a3"; there is one parser per measurement
    // and device pair.
    const QString key = QString::number(measurementID, 16) + QLatin1Char('_') + QString::number(deviceSerial, 16);
    QMutexLocker locker(&parseStreamMutex);
    // The lookup and the insert happen under one lock, so two threads asking for the same key
    // share one parser.
    ParseDataStream* parser = deviceParseDataStream.value(key);
    if (parser)
        return parser;
    parser = new ParseDataStream(deviceSerial, measurementID);
    deviceParseDataStream.insert(key, parser);
    Measurement* measurement =
        measurementController ? measurementController->getMeasurementOnHostById(measurementID) : nullptr;
    // Track lookup is wired only if the measurement and its track list exist when the parser is
    // first created. Later calls return the cached parser without retrying this.
    if (TrackList* list = measurement ? measurement->getTrackList(deviceSerial) : nullptr) {
        parser->deviceTracksChanged(deviceSerial, measurementID,
                                    [list](quint8 slot) { return list->getTrackBySlot(slot); });
    }
    return parser;
}

void CorvenHelper::clearDeviceDataStreams()
{
    QMutexLocker locker(&parseStreamMutex);
    // deleteLater defers each deletion to the parser's event loop. Clearing the map makes the next
    // getParseDataStream build fresh parsers.
    for (ParseDataStream* parser : qAsConst(deviceParseDataStream))
        parser->deleteLater();
    deviceParseDataStream.clear();
}
