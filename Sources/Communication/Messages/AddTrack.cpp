/*
 * Builds the AddTrack message. The command and payload are set in the compose hook, so they
 * reflect the fields at send time.
 */
#include "Communication/Messages/AddTrack.h"

#include <QtDebug>

AddTrack::AddTrack(quint64 serial, Track::TrackIDs trackId, quint16 dsf, quint8 visible,
                   quint8 configId)
    : Message(serial), TrackID(trackId), DSF(dsf), visible(visible), configID(configId)
{
    qDebug() << "TrackID:" << int(TrackID) << " DSF: " << DSF << " visible: " << visible
             << " configID " << configID;
}

AddTrack::~AddTrack() = default;

void AddTrack::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<AddTrack>"));
    trackToPayLoad();
}

void AddTrack::trackToPayLoad()
{
    // Each compose call advances index, so the order of these calls is the payload layout.
    int index = 0;
    composeUInt64(deviceSerial, index);
    composeUInt16(quint16(TrackID), index);
    composeUInt16(DSF, index);
    composeUInt8(visible, index);
    composeUInt8(configID, index);
}
