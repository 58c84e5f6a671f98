/*
 * Turns ParseHeader signals into per-device, per-measurement track lists and base frequencies,
 * keyed by the pair (serial, measurement id). Each header is wired up with listenTo, and each
 * record parser is registered with feed. When a header reports a device's tracks complete, every
 * registered parser that still exists gets a lookup from record index to Track.
 */
#include "AnnouncedTracks.h"

#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/ParseHeader.h"
#include "CorvenFactory.h"
#include "Datalayer/Track.h"

AnnouncedTracks::~AnnouncedTracks()
{
    // Destroying this object deletes every track, so pointers obtained from tracks() or track()
    // must not outlive it.
    for (const QVector<Track*>& list : qAsConst(lists))
        qDeleteAll(list);
}

void AnnouncedTracks::listenTo(ParseHeader* header)
{
    connect(header, &ParseHeader::BaseFrequencyFound, this, &AnnouncedTracks::onBaseFrequency);
    connect(header, &ParseHeader::DeviceTrackFound, this, &AnnouncedTracks::onTrack);
    connect(header, &ParseHeader::deviceTracksComplete, this, &AnnouncedTracks::onComplete);
}

void AnnouncedTracks::feed(ParseDataStream* parser)
{
    parsers.append(parser);
}

Track* AnnouncedTracks::track(quint64 serial, quint64 measurementId, quint16 trackId) const
{
    for (Track* t : lists.value(qMakePair(serial, measurementId))) {
        if (t->getTrackId() == trackId)
            return t;
    }
    return nullptr;
}

void AnnouncedTracks::onBaseFrequency(quint64 serial, quint64 measurementId, quint16 frequency)
{
    frequencies.insert(qMakePair(serial, measurementId), frequency);
}

void AnnouncedTracks::onTrack(quint64 serial, quint64 measurementId, quint16 trackId,
                              quint8 dataWidth, quint16 downSampling, quint8 configIndex)
{
    // A width-0 announcement creates no track and also leaves an already existing track with that
    // id unchanged.
    if (dataWidth == 0)
        return;
    Track* t = track(serial, measurementId, trackId);
    if (!t) {
        t = CorvenFactory::constructTrackFromID(Track::TrackIDs(trackId));
        t->setDeviceSerial(serial);
        t->setMeasurementId(measurementId);
        // A track's index is its position in announcement order.
        lists[qMakePair(serial, measurementId)].append(t);
    }
    t->setTrackWidth(dataWidth);
    t->setConfigIndex(configIndex);
    t->setDownSamplingFactor(downSampling);
}

void AnnouncedTracks::onComplete(quint64 serial, quint64 measurementId)
{
    // Counts every completion, including a repeated one for the same device.
    ++completed;
    // The list is copied now, so tracks announced after this completion are not in this lookup.
    const QVector<Track*> list = lists.value(qMakePair(serial, measurementId));
    for (const QPointer<ParseDataStream>& parser : qAsConst(parsers)) {
        // QPointer skips parsers destroyed since feed().
        if (parser)
            parser->deviceTracksChanged(serial, measurementId, [list](quint8 index) {
                // An index past the end yields nullptr.
                return index < list.size() ? list.at(index) : nullptr;
            });
    }
}
