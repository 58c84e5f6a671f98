#pragma once

#include "Communication/Messages/FlashPageWalk.h"

#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QPair>

// Measurement id to (start address, stop address), both packed flash addresses.
typedef QMap<quint64, QPair<quint32, quint32>> MeasurementAddressMap;
Q_DECLARE_METATYPE(MeasurementAddressMap)

// Reads a sensor's measurement allocation table (block 1 of unit 0) page by page and reports
// the measurements found with deviceMATcomplete once the walk ends.
//
// Entry (20 bytes, big-endian): id (8), start address (4), CRC-16 over bytes 0-11, stop
// address (4), CRC-16 over bytes 14-17; 102 entries per page, the last 8 bytes of a page unused.
// A sound start part with a broken stop part is a measurement still open: its stop address
// becomes the last page of the flash.
class UploadMAT : public FlashPageWalk
{
    Q_OBJECT
public:
    static constexpr int kEntrySize = 20;
    static constexpr int kEntriesPerPage = 102;
    // Packed (1, 4095, 63): where an open measurement may run to.
    static constexpr quint32 kOpenMeasurementStop = 0x010FFF3F;

    explicit UploadMAT(quint64 deviceSerial);

    void reset() override;
    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void disposalHook() override;

    bool ParseMAT(const QByteArray& data, int Start, int End);
    MeasurementAddressMap getMeasurementsOnDevice() const { return measurementsOnDevice; }

signals:
    void deviceMATcomplete(quint64 deviceSerial, MeasurementAddressMap measurementsOnDevice);

private:
    MeasurementAddressMap measurementsOnDevice;
    QMutex ParseMutex;
};
