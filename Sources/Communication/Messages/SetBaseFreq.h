#pragma once

#include "Communication/Messages/Message.h"

// Sets a sensor's base sampling frequency in Hz; the low 16 bits go out.
class SetBaseFreq : public Message
{
    Q_OBJECT
public:
    SetBaseFreq(quint64 serial, qint32 frequency);
    ~SetBaseFreq() override;

    void BeforeComposeHook() override;

private:
    void freqToPayLoad();

    qint32 FreqToSet;
};
