/*
 * Current-values query: the track count goes out as the payload and sets the expected reply
 * length, and the parse step walks the reply. It converts each value with the settings of the
 * track id that value carries, then emits one signal per track.
 */
#include "Communication/Messages/GetCurrentValues.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"

#include <QtDebug>

GetCurrentValues::GetCurrentValues(quint64 serial, quint16 numberOfTracks)
    : Message(serial), numberOfTracks(numberOfTracks)
{
}

GetCurrentValues::~GetCurrentValues() = default;

void GetCurrentValues::BeforeComposeHook()
{
    // Example: 3 tracks expect 4 + 3 * 6 = 22 data bytes, and the base rejects any other length
    // before parsing.
    setQuery(QByteArrayLiteral("<GetCurVal>"), QByteArrayLiteral("<SndCurVal>"),
             int(numberOfTracks) * 6 + 4);
    int index = 0;
    // Composed after setQuery, which clears the payload: the count is written as two bytes,
    // big-endian.
    composeUInt16(numberOfTracks, index);
}

bool GetCurrentValues::tryToParseResponseData(const QByteArray& data, int start, int)
{
    const bool result = parseEntries(data, start);
    if (!result)
        qDebug() << "GetCurrentValues failed to parse response data";
    return result;
}

bool GetCurrentValues::parseEntries(const QByteArray& data, int start)
{
    // A negative start reads from 0.
    quint64 index = quint64(qMax(0, start));
    bool ok = false;
    const quint32 sampleNumber = parseUInt32(data, index, &ok);
    if (!ok) {
        qDebug() << "GetCurrentValues failed to parse sampleNumber";
        return false;
    }
    for (int i = 0; i < numberOfTracks; ++i) {
        const quint16 trackId = parseUInt16(data, index, &ok);
        if (!ok) {
            qDebug() << "GetCurrentValues failed to parse track id for track: " << i;
            return false;
        }
        // Settings come from the id in the reply, so the sensor's track order needs no local list
        // to match it.
        const TrackSettings settings = Track::TrackSettingsFromId(Track::TrackIDs(trackId));
        const double value =
            parseScalarValue(4, settings.Signed, settings.ScaleFactor, data, index, &ok);
        if (!ok) {
            qDebug() << "GetCurrentValues failed to parse track: " << i;
            return false;
        }
        qDebug() << "Serial:" << QString::number(deviceSerial, 16) << " \t\t id: "
                 << QString::number(trackId, 16) << " sample: " << sampleNumber
                 << " value: " << value;
        // Emitted per track as it is parsed, so a failure at track 2 leaves tracks 0 and 1 already
        // announced.
        emit gotCurrentValue(deviceSerial, trackId, sampleNumber, value);
    }
    return true;
}
