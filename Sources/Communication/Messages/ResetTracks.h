#pragma once

#include "Communication/Messages/Message.h"

// Clears a sensor's list of tracks to record.
class ResetTracks : public Message
{
    Q_OBJECT
public:
    explicit ResetTracks(quint64 serial);
    ~ResetTracks() override;

    void BeforeComposeHook() override;
};
