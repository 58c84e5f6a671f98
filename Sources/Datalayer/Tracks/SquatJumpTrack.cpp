#include "Datalayer/Tracks/SquatJumpTrack.h"

#include <QtDebug>

SquatJumpTrack::SquatJumpTrack(QObject* parent) : Track(parent) {}

SquatJumpTrack::SquatJumpTrack(TrackSettings* settings) : Track(settings) {}

double SquatJumpTrack::postProcessScalarValue(quint32 /*sampleNumber*/, double value)
{
    // Height of a free fall lasting half the flight time: g t² / 8, in cm.
    const double t = value / 1000.0;
    const double height = t * t * 9.81 * 0.125 * 100.0;
    qDebug() << " Jump height: " << height;
    return height;
}
