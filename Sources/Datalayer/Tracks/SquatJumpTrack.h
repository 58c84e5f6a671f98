#pragma once

#include "Datalayer/Track.h"

// The squat-jump track: the sensor reports flight times in milliseconds, the track stores the
// jump height in centimetres.
class SquatJumpTrack : public Track
{
    Q_OBJECT
public:
    explicit SquatJumpTrack(QObject* parent = nullptr);
    explicit SquatJumpTrack(TrackSettings* settings);

    double postProcessScalarValue(quint32 sampleNumber, double value) override;
};
