/*
 * Composes "<SetFeature>" with a two-byte payload, the feature index followed by 1 or 0, and sets
 * the message description to the readable name of the feature.
 */
#include "Communication/Messages/SetFeature.h"

#include "CorvenHelper.h"

SetFeature::SetFeature(quint64 serial, FeatureFlagIndex featureIndex, bool valueToSet,
                       quint32 retryTime)
    : Message(serial), featureIndex(featureIndex), valueToSet(valueToSet)
{
    // The description comes from the feature index, not the value being set.
    Description = CorvenHelper::deviceFeatureIndexToString(featureIndex);
    // Zero leaves the retry interval that Message already has.
    if (retryTime != 0)
        setRetryTime(retryTime);
}

SetFeature::~SetFeature() = default;

void SetFeature::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetFeature>"));
    featureToPayLoad();
}

void SetFeature::featureToPayLoad()
{
    int index = 0;
    composeUInt8(quint8(featureIndex), index); // indexes beyond 31 go out all the same
    composeUInt8(valueToSet ? 1 : 0, index);
}
