#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/Track.h"

// Adds one track to a sensor's recording: the sensor records track `trackId` at its base
// frequency divided by `dsf`. Payload: the device serial, track id, down-sampling factor,
// visible flag and configuration index.
class AddTrack : public Message
{
    Q_OBJECT
public:
    AddTrack(quint64 serial, Track::TrackIDs trackId, quint16 dsf, quint8 visible, quint8 configId);
    ~AddTrack() override;

    void BeforeComposeHook() override;

    Track::TrackIDs getTrackID() const { return TrackID; }
    quint16 getDownsampling() const { return DSF; }
    quint8 getConfigIndex() const { return configID; }
    bool getIsVisible() const { return visible != 0; }

private:
    void trackToPayLoad();

    Track::TrackIDs TrackID;
    quint16 DSF;
    quint8 visible;
    quint8 configID;
};
