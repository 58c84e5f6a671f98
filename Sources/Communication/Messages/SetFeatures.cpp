/*
 * Composes "<SetFeatures>" with the whole feature word as an 8-byte value and logs each time it is
 * composed.
 */
#include "Communication/Messages/SetFeatures.h"

#include <QtDebug>

SetFeatures::SetFeatures(quint64 serial, quint64 featuresToSet, quint32 retryTime)
    : Message(serial), featuresToSet(featuresToSet)
{
    // Zero leaves the retry interval that Message already has.
    if (retryTime != 0)
        setRetryTime(retryTime);
}

SetFeatures::~SetFeatures() = default;

void SetFeatures::BeforeComposeHook()
{
    qDebug() << " SetFeatures::BeforeComposeHook() ";
    setCommand(QByteArrayLiteral("<SetFeatures>"), featuresToSet, 8);
}
